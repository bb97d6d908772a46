// A relationship's phases as "changes": a bar of equal segments with handles to
// select and reorder them, markers for the events that trigger them, and a
// summary or an edit card of the selected change.
import { useEffect, useRef, useState } from "react";
import type { Timeline, TimelineEvent } from "../timeline/types";
import type { RelationshipPhase } from "../types";
import { CHOOSABLE_TYPES, LENSES, typeColor, typeLabel } from "./relationshipTypes";

export type ChangeEditorProps = {
  phases: RelationshipPhase[];
  events: TimelineEvent[];
  timelines: Timeline[];
  readOnly: boolean;
  selectedIndex: number;
  onSelect: (index: number) => void;
  onAdd: () => Promise<void>;
  onUpdate: (id: string, type: string, label: string, startEventId: string | null) => Promise<void>;
  onDelete: (id: string) => Promise<void>;
  onReorder: (ids: string[]) => Promise<void>;
  onEditType: (type: string | null) => void;
};

/** The list after dropping the phase at `from` on the one at `to`. */
export function movePhase(ids: string[], from: number, to: number): string[] {
  const next = [...ids];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

const tipOf = (p: RelationshipPhase) => (p.label !== "" ? `${p.type}: ${p.label}` : p.type);

function useOutsideClose(open: boolean, close: () => void) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && close();
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open, close]);
  return ref;
}

export function EventPicker({
  value,
  events,
  timelines,
  onChange,
}: {
  value: string | null;
  events: TimelineEvent[];
  timelines: Timeline[];
  onChange: (id: string | null) => void;
}) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const ref = useOutsideClose(open, () => setOpen(false));
  const chosen =
    value === null ? "No specific event" : (events.find((e) => e.id === value)?.name ?? "Unknown event");
  const wanted = search.toLowerCase();
  const groups = [...timelines]
    .sort((a, b) => a.sort_order - b.sort_order)
    .map((t) => ({
      t,
      list: events
        .filter((e) => e.timeline_id === t.id && e.name.toLowerCase().includes(wanted))
        .sort((a, b) => a.sort_order - b.sort_order),
    }))
    .filter((g) => g.list.length > 0);
  const choose = (id: string | null) => {
    onChange(id);
    setOpen(false);
    setSearch("");
  };
  return (
    <div className="rel-picker" ref={ref}>
      <button type="button" className="input rel-picker__button" onClick={() => setOpen(!open)}>
        <span>{chosen}</span>
        <span>{open ? "▲" : "▼"}</span>
      </button>
      {open && (
        <div className="rel-picker__list">
          <input
            className="input"
            autoFocus
            placeholder="Search events..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <button
            type="button"
            className={`rel-picker__entry${value === null ? " is-chosen" : ""}`}
            onClick={() => choose(null)}
          >
            No specific event
          </button>
          {groups.length === 0 && search !== "" && <p className="muted">No matching events</p>}
          {groups.map((g) => (
            <div key={g.t.id}>
              <div className="rel-picker__group">
                <span className="rel-dot" style={{ background: g.t.color }} /> {g.t.name}
              </div>
              {g.list.map((e) => (
                <button
                  key={e.id}
                  type="button"
                  className={`rel-picker__entry${value === e.id ? " is-chosen" : ""}`}
                  onClick={() => choose(e.id)}
                >
                  {e.name}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function TypeList({ value, onChange }: { value: string; onChange: (type: string) => void }) {
  const [open, setOpen] = useState(false);
  const ref = useOutsideClose(open, () => setOpen(false));
  const grouped = LENSES.filter((l) => l.types).map((l) => ({
    heading: l.label,
    types: CHOOSABLE_TYPES.filter((t) => l.types!.includes(t.value)),
  }));
  const inLens = new Set(LENSES.flatMap((l) => l.types ?? []));
  grouped.push({ heading: "", types: CHOOSABLE_TYPES.filter((t) => !inLens.has(t.value)) });
  return (
    <div className="rel-picker" ref={ref}>
      <button type="button" className="input rel-picker__button" onClick={() => setOpen(!open)}>
        <span>
          <span className="rel-dot" style={{ background: typeColor(value) }} /> {typeLabel(value)}
        </span>
        <span>{open ? "▲" : "▼"}</span>
      </button>
      {open && (
        <div className="rel-picker__list" role="listbox">
          {grouped.map((g) => (
            <div key={g.heading || "other"}>
              {g.heading && <div className="rel-picker__group">{g.heading}</div>}
              {g.types.map((t) => (
                <button
                  key={t.value}
                  type="button"
                  role="option"
                  aria-selected={t.value === value}
                  className={`rel-picker__entry${t.value === value ? " is-chosen" : ""}`}
                  onClick={() => {
                    onChange(t.value);
                    setOpen(false);
                  }}
                >
                  <span className="rel-dot" style={{ background: t.color }} /> {t.label}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function ChangeEditor(props: ChangeEditorProps) {
  const { readOnly, events } = props;
  const phases = [...props.phases].sort((a, b) => a.sort_order - b.sort_order);
  const n = phases.length;
  const index = n === 0 ? 0 : Math.min(props.selectedIndex, n - 1);
  const selected = phases[index];
  const [type, setType] = useState(selected?.type ?? "ally");
  const [label, setLabel] = useState(selected?.label ?? "");
  const [startEvent, setStartEvent] = useState<string | null>(selected?.start_event_id ?? null);
  const [dirty, setDirty] = useState(false);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [dragOver, setDragOver] = useState<number | null>(null);
  const [popover, setPopover] = useState<{ name: string; left: number } | null>(null);
  const [pendingLast, setPendingLast] = useState(false);

  useEffect(() => {
    if (props.selectedIndex >= n && n > 0) props.onSelect(n - 1);
  }, [props.selectedIndex, n]);
  useEffect(() => {
    if (pendingLast && n > 0) {
      setPendingLast(false);
      props.onSelect(n - 1);
    }
  }, [n]);
  useEffect(() => {
    setType(selected?.type ?? "ally");
    setLabel(selected?.label ?? "");
    setStartEvent(selected?.start_event_id ?? null);
    setDirty(false);
  }, [selected?.id, readOnly]);

  const eventName = (id: string | null) => (id ? events.find((e) => e.id === id)?.name : undefined);
  const segmentColor = (p: RelationshipPhase, i: number) =>
    !readOnly && i === index ? typeColor(type) : typeColor(p.type);

  return (
    <div className="rel-changes">
      <div className="rel-bar" aria-label="Changes over the story">
        {phases.map((p, i) => (
          <button
            key={p.id}
            type="button"
            className={`rel-bar__segment${i === index ? " is-selected" : ""}`}
            style={{ width: `${100 / n}%`, background: segmentColor(p, i) }}
            title={tipOf(p)}
            onClick={() => props.onSelect(i)}
          />
        ))}
        {n > 1 &&
          phases.map((p, i) =>
            i >= 1 && p.start_event_id ? (
              <span
                key={`m-${p.id}`}
                className="rel-bar__marker"
                data-testid="change-marker"
                style={{ left: `${(i / n) * 100}%` }}
                onMouseEnter={() =>
                  setPopover({ name: eventName(p.start_event_id) ?? "Event", left: (i / n) * 100 })
                }
                onMouseLeave={() => setPopover(null)}
              />
            ) : null,
          )}
        {phases.map((p, i) => (
          <span
            key={`h-${p.id}`}
            className={`rel-bar__handle${i === index ? " is-selected" : ""}${dragOver === i ? " is-over" : ""}`}
            data-testid="change-handle"
            style={{
              left: `${((i + 0.5) / n) * 100}%`,
              borderColor: segmentColor(p, i),
              background: i === index ? segmentColor(p, i) : undefined,
            }}
            title={tipOf(p)}
            draggable={!readOnly}
            onClick={() => props.onSelect(i)}
            onDragStart={(e) => {
              setDragFrom(i);
              e.dataTransfer.effectAllowed = "move";
              e.dataTransfer.setData("text/plain", p.id);
            }}
            onDragOver={(e) => {
              if (dragFrom === null || readOnly) return;
              e.preventDefault();
              setDragOver(i);
            }}
            onDragLeave={() => setDragOver(null)}
            onDrop={(e) => {
              e.preventDefault();
              const from = dragFrom;
              setDragFrom(null);
              setDragOver(null);
              if (from === null || from === i || readOnly) return;
              void props.onReorder(
                movePhase(
                  phases.map((x) => x.id),
                  from,
                  i,
                ),
              );
              props.onSelect(i);
            }}
            onDragEnd={() => {
              setDragFrom(null);
              setDragOver(null);
            }}
          />
        ))}
        {popover && (
          <span className="rel-bar__popover" style={{ left: `${popover.left}%` }}>
            {popover.name}
          </span>
        )}
      </div>
      {selected && readOnly && (
        <div className="rel-changes__summary">
          <span
            className="rel-badge"
            style={{ color: typeColor(selected.type), background: `${typeColor(selected.type)}22` }}
          >
            {selected.type}
          </span>
          {selected.label !== "" && <span>{selected.label}</span>}
          {eventName(selected.start_event_id) && (
            <span className="muted">From: {eventName(selected.start_event_id)}</span>
          )}
        </div>
      )}
      {selected && !readOnly && (
        <div className="rel-card">
          <span className="rel-card__arrow" style={{ left: `${((index + 0.5) / n) * 100}%` }} />
          <div className="field">
            <span className="field__label">Type</span>
            <TypeList
              value={type}
              onChange={(t) => {
                setType(t);
                setDirty(true);
                props.onEditType(t);
              }}
            />
          </div>
          <label className="field">
            <span className="field__label">Label</span>
            <input
              className="input"
              placeholder="Optional description..."
              value={label}
              onChange={(e) => {
                setLabel(e.target.value);
                setDirty(true);
              }}
            />
          </label>
          <div className="field">
            <span className="field__label">Triggered by event</span>
            <EventPicker
              value={startEvent}
              events={events}
              timelines={props.timelines}
              onChange={(id) => {
                setStartEvent(id);
                setDirty(true);
              }}
            />
          </div>
          <div className="row">
            {dirty && (
              <button
                type="button"
                className="button button--primary button--small"
                onClick={async () => {
                  await props.onUpdate(selected.id, type, label, startEvent);
                  setDirty(false);
                }}
              >
                Save
              </button>
            )}
            <button
              type="button"
              className="button button--small"
              disabled={n <= 1}
              title={n <= 1 ? "Cannot remove the only change" : "Remove this change"}
              onClick={async () => {
                await props.onDelete(selected.id);
                if (index > 0) props.onSelect(index - 1);
              }}
            >
              Remove
            </button>
          </div>
        </div>
      )}
      {!readOnly && (
        <button
          type="button"
          className="link-button"
          onClick={async () => {
            setPendingLast(true);
            await props.onAdd();
          }}
        >
          + Add change
        </button>
      )}
    </div>
  );
}
