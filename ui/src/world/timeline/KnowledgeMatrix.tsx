// What each pinned character knows at each event of one timeline, with the
// events' dates and descriptions; cells edited in place.
import { type KeyboardEvent, useEffect, useRef, useState } from "react";
import { ConfirmDialog } from "../../shell/ConfirmDialog";
import { focusLost } from "../../shell/focus/layers";
import { Overlay } from "../../shell/focus/Overlay";
import { ContextMenu, type ContextMenuEntry } from "../../shell/widgets/ContextMenu";
import { useProjectStore } from "../../store/projectStore";
import { useCanonStore } from "../canonStore";
import type { Character } from "../types";
import { useKnowledgeMatrixStore } from "./knowledgeMatrixStore";
import { matrixRows } from "./matrixRows";
import { SortableItem, SortableRows } from "./SortableRows";
import { useTimelineStore } from "./timelineStore";
import type { KnowledgeEntry, Timeline } from "./types";

type Editing =
  | { kind: "date" | "description"; eventId: string; text: string }
  | { kind: "knowledge"; eventId: string; characterId: string; entryId: string | null; text: string };
type Pending = { kind: "remove"; character: Character } | { kind: "delete"; eventId: string; name: string };

function AddCharacterDialog({
  candidates,
  anyLeft,
  onChoose,
  onClose,
}: {
  candidates: Character[];
  anyLeft: boolean;
  onChoose: (c: Character) => void;
  onClose: () => void;
}) {
  const [filter, setFilter] = useState("");
  const list = candidates.filter((c) => c.name.toLowerCase().includes(filter.toLowerCase()));
  return (
    <Overlay onBackdrop={onClose} onEscape={onClose}>
      <div className="dialog tl-picker" role="dialog" aria-label="Add Character">
        <h2 className="dialog__title">Add Character</h2>
        <input
          className="input"
          autoFocus
          placeholder="Filter characters..."
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        <div className="tl-picker__list">
          {list.length === 0 && (
            <p className="muted">{anyLeft ? "No matching characters" : "All characters have been added"}</p>
          )}
          {list.map((c) => (
            <button key={c.id} type="button" className="tl-picker__event" onClick={() => onChoose(c)}>
              {c.name} <span className="muted">{c.role}</span>
            </button>
          ))}
        </div>
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
        </div>
      </div>
    </Overlay>
  );
}

const cellKey = (e: Editing) =>
  e.kind === "knowledge" ? `knowledge:${e.characterId}:${e.eventId}` : `${e.kind}:${e.eventId}`;

/** A cell the keyboard reaches: Enter or Space opens its editor, as a click does. */
const keyboardCell = (key: string, open: () => void) => ({
  "data-cell": key,
  role: "button",
  tabIndex: 0,
  onKeyDown: (e: KeyboardEvent) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    open();
  },
});

export function KnowledgeMatrix({ timeline }: { timeline: Timeline | null }) {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? "");
  const characters = useCanonStore((s) => s.characters);
  const allEvents = useTimelineStore((s) => s.events);
  const pinned = useKnowledgeMatrixStore((s) => s.pinned);
  const knowledge = useKnowledgeMatrixStore((s) => s.knowledge);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; entries: ContextMenuEntry[] } | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [adding, setAdding] = useState(false);
  const timelineId = timeline?.id ?? null;
  const store = useTimelineStore.getState;
  const matrix = useKnowledgeMatrixStore.getState;

  // The cell whose editor is open: once the editor closes with the focus in
  // it (Enter, Escape), the cell takes the focus back, so the keyboard goes on
  // from where the writer was.
  const table = useRef<HTMLTableElement>(null);
  const openCell = useRef<string | null>(null);
  const editingCell = editing && cellKey(editing);
  useEffect(() => {
    if (editingCell) {
      openCell.current = editingCell;
      return;
    }
    const key = openCell.current;
    openCell.current = null;
    if (key && focusLost()) table.current?.querySelector<HTMLElement>(`[data-cell="${key}"]`)?.focus();
  }, [editingCell]);

  useEffect(() => {
    if (!projectId) return;
    void useCanonStore.getState().loadCharacters(projectId);
    if (timelineId) void useKnowledgeMatrixStore.getState().load(projectId, timelineId);
  }, [projectId, timelineId]);

  if (!timeline) return <p className="muted tl-empty">No timeline selected</p>;
  const events = allEvents
    .filter((e) => e.timeline_id === timeline.id)
    .sort((a, b) => a.sort_order - b.sort_order);
  const rows = matrixRows(pinned, characters, knowledge);
  const cell = new Map<string, KnowledgeEntry>();
  for (const k of knowledge) cell.set(`${k.entity_id}|${k.event_id}`, k);
  const unpinned = characters.filter((c) => !rows.some((r) => r.id === c.id));

  const saveEditing = async () => {
    const e = editing;
    if (!e) return;
    setEditing(null);
    const ev = events.find((x) => x.id === e.eventId);
    if (!ev) return;
    if (e.kind === "date") {
      const date = e.text.trim() === "" ? null : e.text.trim();
      if (date !== ev.event_date) await store().updateEvent(projectId, ev.id, ev.name, ev.description, date);
    } else if (e.kind === "description") {
      if (e.text !== ev.description)
        await store().updateEvent(projectId, ev.id, ev.name, e.text, ev.event_date);
    } else if (e.kind === "knowledge") {
      await matrix().saveCell(projectId, e, e.text);
    }
  };
  const editor = (multiline: boolean, placeholder?: string) =>
    multiline ? (
      <textarea
        className="input"
        autoFocus
        rows={Math.max(2, (editing?.text.split("\n").length ?? 1) + 1)}
        value={editing?.text ?? ""}
        onChange={(e) => setEditing(editing && { ...editing, text: e.target.value })}
        onBlur={() => void saveEditing()}
        onKeyDown={(e) => e.key === "Escape" && setEditing(null)}
      />
    ) : (
      <input
        className="input"
        autoFocus
        placeholder={placeholder}
        value={editing?.text ?? ""}
        onChange={(e) => setEditing(editing && { ...editing, text: e.target.value })}
        onBlur={() => void saveEditing()}
        onKeyDown={(e) => {
          if (e.key === "Enter") void saveEditing();
          else if (e.key === "Escape") setEditing(null);
        }}
      />
    );

  const question =
    pending?.kind === "remove"
      ? {
          title: "Remove character?",
          message: `Remove ${pending.character.name} from this timeline's knowledge matrix? Their knowledge entries will not be deleted.`,
          confirm: "Remove from list",
        }
      : pending
        ? {
            title: "Delete event?",
            message: `Delete "${pending.name}"? This will also remove all knowledge entries for this event. This cannot be undone.`,
            confirm: "Delete",
          }
        : null;

  return (
    <div className="tl-matrix-wrap">
      <table className="tl-matrix" data-testid="knowledge-matrix" ref={table}>
        <thead>
          <SortableRows
            horizontal
            ids={events.map((e) => e.id)}
            onMove={(ids) => void store().reorderEvents(projectId, ids)}
          >
            <tr>
              <th>
                <span className="rel-dot" style={{ background: timeline.color }} /> {timeline.name}
              </th>
              {events.map((ev) => (
                <SortableItem
                  key={ev.id}
                  id={ev.id}
                  render={({ ref, style, handle }) => (
                    <th
                      ref={ref}
                      style={style}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        setMenu({
                          x: e.clientX,
                          y: e.clientY,
                          entries: [
                            {
                              label: "Insert event before",
                              action: () =>
                                void store().insertEventAt(
                                  projectId,
                                  timeline.id,
                                  "New Event",
                                  ev.sort_order,
                                ),
                            },
                            {
                              label: "Insert event after",
                              action: () =>
                                void store().insertEventAt(
                                  projectId,
                                  timeline.id,
                                  "New Event",
                                  ev.sort_order + 1,
                                ),
                            },
                            "divider",
                            {
                              label: "Delete event",
                              action: () => setPending({ kind: "delete", eventId: ev.id, name: ev.name }),
                            },
                          ],
                        });
                      }}
                    >
                      <span className="tl-matrix__header" {...handle}>
                        <span className="rel-dot" style={{ background: timeline.color }} />
                        {ev.name}
                      </span>
                    </th>
                  )}
                />
              ))}
              <th>
                <button
                  type="button"
                  className="icon-button"
                  title="Add new event"
                  aria-label="Add new event"
                  onClick={() => void store().addEvent(projectId, timeline.id, `Event ${events.length + 1}`)}
                >
                  +
                </button>
              </th>
            </tr>
          </SortableRows>
        </thead>
        <tbody>
          <tr>
            <td className="muted">Date</td>
            {events.map((ev) => (
              <td
                key={ev.id}
                onClick={() => setEditing({ kind: "date", eventId: ev.id, text: ev.event_date ?? "" })}
              >
                {editing?.kind === "date" && editing.eventId === ev.id ? (
                  editor(false, "e.g. 1847, Mar 1923, 15 Jun 2045")
                ) : (
                  <div
                    className={`tl-matrix__cell${ev.event_date ? "" : " muted"}`}
                    {...keyboardCell(`date:${ev.id}`, () =>
                      setEditing({ kind: "date", eventId: ev.id, text: ev.event_date ?? "" }),
                    )}
                  >
                    {ev.event_date || "Add date..."}
                  </div>
                )}
              </td>
            ))}
            <td />
          </tr>
          <tr>
            <td className="muted">Description</td>
            {events.map((ev) => (
              <td
                key={ev.id}
                onClick={() => setEditing({ kind: "description", eventId: ev.id, text: ev.description })}
              >
                {editing?.kind === "description" && editing.eventId === ev.id ? (
                  editor(true)
                ) : (
                  <div
                    className={`tl-matrix__cell${ev.description ? "" : " muted"}`}
                    {...keyboardCell(`description:${ev.id}`, () =>
                      setEditing({ kind: "description", eventId: ev.id, text: ev.description }),
                    )}
                  >
                    {ev.description || "Add description..."}
                  </div>
                )}
              </td>
            ))}
            <td />
          </tr>
          <SortableRows
            ids={rows.map((c) => c.id)}
            onMove={(ids) => void matrix().reorderCharacters(projectId, ids)}
          >
            {rows.map((c) => (
              <SortableItem
                key={c.id}
                id={c.id}
                render={({ ref, style, handle }) => (
                  <tr ref={ref} style={style}>
                    <td
                      onContextMenu={(e) => {
                        e.preventDefault();
                        setMenu({
                          x: e.clientX,
                          y: e.clientY,
                          entries: [
                            {
                              label: `Remove ${c.name || "character"}`,
                              action: () => setPending({ kind: "remove", character: c }),
                            },
                          ],
                        });
                      }}
                    >
                      <span className="tl-grip" {...handle}>
                        ⠿
                      </span>{" "}
                      <strong>{c.name}</strong> <span className="muted">{c.role}</span>
                    </td>
                    {events.map((ev) => {
                      const entry = cell.get(`${c.id}|${ev.id}`);
                      const open = () =>
                        setEditing({
                          kind: "knowledge",
                          eventId: ev.id,
                          characterId: c.id,
                          entryId: entry?.id ?? null,
                          text: entry?.content ?? "",
                        });
                      const isOpen =
                        editing?.kind === "knowledge" &&
                        editing.eventId === ev.id &&
                        editing.characterId === c.id;
                      return (
                        <td
                          key={ev.id}
                          onClick={() => !isOpen && open()}
                          onContextMenu={(e) => {
                            e.preventDefault();
                            setMenu({
                              x: e.clientX,
                              y: e.clientY,
                              entries: entry
                                ? [
                                    { label: "Edit", action: open },
                                    {
                                      label: "Delete",
                                      action: () => void matrix().deleteEntry(projectId, entry.id),
                                    },
                                  ]
                                : [{ label: "Add knowledge", action: open }],
                            });
                          }}
                        >
                          {isOpen ? (
                            editor(true)
                          ) : (
                            <div
                              className={`tl-matrix__cell${entry ? " has-text" : ""}`}
                              // What the cell shows leads its name, as a reader hears it.
                              aria-label={
                                entry?.content
                                  ? `${entry.content}, ${c.name}, ${ev.name}`
                                  : `${c.name}, ${ev.name}`
                              }
                              {...keyboardCell(`knowledge:${c.id}:${ev.id}`, open)}
                            >
                              {entry?.content ?? ""}
                            </div>
                          )}
                        </td>
                      );
                    })}
                    <td />
                  </tr>
                )}
              />
            ))}
          </SortableRows>
          <tr>
            <td>
              <button
                type="button"
                className="link-button"
                disabled={unpinned.length === 0}
                onClick={() => setAdding(true)}
              >
                + Add character
              </button>
            </td>
          </tr>
        </tbody>
      </table>
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={() => setMenu(null)} />}
      {pending && question && (
        <ConfirmDialog
          title={question.title}
          message={question.message}
          confirmLabel={question.confirm}
          onCancel={() => setPending(null)}
          onConfirm={async () => {
            const p = pending;
            setPending(null);
            if (p.kind === "remove") await matrix().unpinCharacter(projectId, p.character.id);
            else {
              await store().deleteEvent(projectId, p.eventId);
              await matrix().load(projectId, timeline.id);
            }
          }}
        />
      )}
      {adding && (
        <AddCharacterDialog
          candidates={unpinned}
          anyLeft={unpinned.length > 0}
          onClose={() => setAdding(false)}
          onChoose={async (c) => {
            setAdding(false);
            await matrix().pinCharacter(projectId, c.id);
          }}
        />
      )}
    </div>
  );
}
