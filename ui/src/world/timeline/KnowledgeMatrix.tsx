// What each pinned character knows at each event of one timeline, with the
// events' dates and descriptions; cells edited in place.
import { useCallback, useEffect, useState } from "react";
import { canonCommands, timelineCommands } from "../../shell/commands";
import { ConfirmDialog } from "../../shell/ConfirmDialog";
import { ContextMenu, type ContextMenuEntry } from "../../shell/widgets/ContextMenu";
import { useProjectStore } from "../../store/projectStore";
import { useCanonStore } from "../canonStore";
import type { Character } from "../types";
import { matrixRows } from "./matrixRows";
import { SortableItem, SortableRows } from "./SortableRows";
import { useTimelineStore } from "./timelineStore";
import type { KnowledgeEntry, Timeline, TimelineEntity } from "./types";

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
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dialog tl-picker" role="dialog" aria-label="Add Character">
        <h2 className="dialog__title">Add Character</h2>
        <input
          className="input"
          autoFocus
          placeholder="Filter characters..."
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => e.key === "Escape" && onClose()}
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
    </div>
  );
}

export function KnowledgeMatrix({ timeline }: { timeline: Timeline | null }) {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? "");
  const characters = useCanonStore((s) => s.characters);
  const allEvents = useTimelineStore((s) => s.events);
  const [pinned, setPinned] = useState<TimelineEntity[]>([]);
  const [knowledge, setKnowledge] = useState<KnowledgeEntry[]>([]);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; entries: ContextMenuEntry[] } | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [adding, setAdding] = useState(false);
  const timelineId = timeline?.id ?? null;
  const store = useTimelineStore.getState;

  const reload = useCallback(async () => {
    if (!timelineId || !projectId) return;
    try {
      const [entities, entries] = await Promise.all([
        timelineCommands.getTimelineEntities<TimelineEntity>(projectId, timelineId, "character"),
        timelineCommands.getKnowledgeForTimeline<KnowledgeEntry>(projectId, timelineId),
      ]);
      setPinned(entities);
      setKnowledge(entries);
    } catch {
      // The matrix shows what it had.
    }
  }, [projectId, timelineId]);

  useEffect(() => {
    if (projectId) void useCanonStore.getState().loadCharacters(projectId);
    void reload();
  }, [reload]);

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
      try {
        if (e.entryId) {
          if (e.text.trim() !== "") await canonCommands.updateKnowledge(projectId, e.entryId, e.text);
          else await canonCommands.deleteKnowledge(projectId, e.entryId);
        } else if (e.text.trim() !== "")
          await canonCommands.addKnowledge(projectId, "character", e.characterId, e.eventId, e.text);
      } catch {
        // Unchanged on screen.
      }
      await reload();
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
      <table className="tl-matrix" data-testid="knowledge-matrix">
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
                  <div className={`tl-matrix__cell${ev.event_date ? "" : " muted"}`}>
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
                  <div className={`tl-matrix__cell${ev.description ? "" : " muted"}`}>
                    {ev.description || "Add description..."}
                  </div>
                )}
              </td>
            ))}
            <td />
          </tr>
          <SortableRows
            ids={rows.map((c) => c.id)}
            onMove={(ids) => {
              setPinned(pinned.map((p) => ({ ...p, sort_order: ids.indexOf(p.entity_id) })));
              void timelineCommands
                .reorderTimelineEntities(projectId, timeline.id, "character", ids)
                .then(reload, () => undefined);
            }}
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
                                      action: () =>
                                        void canonCommands
                                          .deleteKnowledge(projectId, entry.id)
                                          .then(reload, () => undefined),
                                    },
                                  ]
                                : [{ label: "Add knowledge", action: open }],
                            });
                          }}
                        >
                          {isOpen ? (
                            editor(true)
                          ) : (
                            <div className={`tl-matrix__cell${entry ? " has-text" : ""}`}>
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
            if (p.kind === "remove") {
              try {
                await timelineCommands.removeTimelineEntity(
                  projectId,
                  timeline.id,
                  "character",
                  p.character.id,
                );
              } catch {
                // Unchanged on screen.
              }
              await reload();
            } else {
              await store().deleteEvent(projectId, p.eventId);
              await reload();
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
            try {
              await timelineCommands.addTimelineEntity(projectId, timeline.id, "character", c.id);
            } catch {
              // Unchanged on screen.
            }
            await reload();
          }}
        />
      )}
    </div>
  );
}
