// Reorders and deletes one timeline's events locally, then saves them at once.
import { useState } from "react";
import { ConfirmDialog } from "../../shell/ConfirmDialog";
import { Overlay } from "../../shell/focus/Overlay";
import { countOf } from "../../shell/plural";
import { useProjectStore } from "../../store/projectStore";
import { SortableItem, SortableRows } from "./SortableRows";
import { useTimelineStore } from "./timelineStore";
import type { Timeline } from "./types";

export function ReorderEventsDialog({ timeline, onClose }: { timeline: Timeline; onClose: () => void }) {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? "");
  const [list, setList] = useState(() => useTimelineStore.getState().eventsForTimeline(timeline.id));
  const [doomed, setDoomed] = useState<string[]>([]);
  const [asking, setAsking] = useState<{ id: string; name: string } | null>(null);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setSaving(true);
    const store = useTimelineStore.getState();
    for (const id of doomed) await store.deleteEvent(projectId, id);
    if (list.length > 0)
      await store.reorderEvents(
        projectId,
        list.map((e) => e.id),
      );
    onClose();
  };

  return (
    <Overlay onEscape={() => !saving && onClose()}>
      <div className="dialog tl-reorder" role="dialog" aria-label="Reorder / Manage Events">
        <h2 className="dialog__title">Reorder / Manage Events</h2>
        <p className="muted">
          <span className="tl-swatch" style={{ background: timeline.color }} /> {timeline.name} —{" "}
          {countOf(list.length, "event")}
        </p>
        {list.length === 0 ? (
          <p className="muted">No events on this timeline.</p>
        ) : (
          <SortableRows
            ids={list.map((e) => e.id)}
            onMove={(ids) => setList(ids.map((id) => list.find((e) => e.id === id)!))}
          >
            <ul className="tl-reorder__list">
              {list.map((e) => (
                <SortableItem
                  key={e.id}
                  id={e.id}
                  render={({ ref, style, handle }) => (
                    <li ref={ref} style={style} className="tl-reorder__row">
                      <span className="tl-grip" {...handle}>
                        ⠿
                      </span>
                      <span className="tl-reorder__text">
                        <strong>{e.name}</strong>
                        {e.description && <span className="muted"> {e.description}</span>}
                      </span>
                      <button
                        aria-label="Delete event"
                        type="button"
                        className="icon-button"
                        title="Delete event"
                        onClick={() => setAsking({ id: e.id, name: e.name })}
                      >
                        ✕
                      </button>
                    </li>
                  )}
                />
              ))}
            </ul>
          </SortableRows>
        )}
        {doomed.length > 0 && (
          <p className="tl-reorder__notice">
            {countOf(doomed.length, "event")} will be deleted on save. Linked scenes will be unlinked
            automatically.
          </p>
        )}
        <div className="dialog__buttons">
          <button type="button" className="button" disabled={saving} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="button button--primary"
            disabled={saving}
            onClick={() => void save()}
          >
            {saving ? "Saving…" : "Save"}
          </button>
        </div>
      </div>
      {asking && (
        <ConfirmDialog
          title={`Delete "${asking.name}"?`}
          message="This event will be permanently deleted. Any scenes linked to it will be unlinked automatically."
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setDoomed([...doomed, asking.id]);
            setList(list.filter((e) => e.id !== asking.id));
            setAsking(null);
          }}
        />
      )}
    </Overlay>
  );
}
