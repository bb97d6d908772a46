// Chooses an event of another timeline to link to the source event.
import { useEffect, useState } from "react";
import { useDialog } from "../../shell/focus/useDialog";
import { useProjectStore } from "../../store/projectStore";
import { useTimelineStore } from "./timelineStore";
import type { TimelineEvent } from "./types";

export function EventLinkPicker({ source, onClose }: { source: TimelineEvent; onClose: () => void }) {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? "");
  const timelines = useTimelineStore((s) => s.timelines);
  const events = useTimelineStore((s) => s.events);
  const links = useTimelineStore((s) => s.eventLinks);
  const [filter, setFilter] = useState("");
  const ref = useDialog({ onEscape: onClose });

  useEffect(() => {
    const onDown = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && onClose();
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [onClose]);

  const linked = new Set(
    links.flatMap((l) =>
      l.event_id_a === source.id ? [l.event_id_b] : l.event_id_b === source.id ? [l.event_id_a] : [],
    ),
  );
  const wanted = filter.toLowerCase();
  const groups = [...timelines]
    .sort((a, b) => a.sort_order - b.sort_order)
    .filter((t) => t.id !== source.timeline_id)
    .map((t) => ({
      timeline: t,
      events: events
        .filter(
          (e) =>
            e.timeline_id === t.id &&
            e.id !== source.id &&
            !linked.has(e.id) &&
            e.name.toLowerCase().includes(wanted),
        )
        .sort((a, b) => a.sort_order - b.sort_order),
    }))
    .filter((g) => g.events.length > 0);

  return (
    <div className="overlay">
      <div ref={ref} className="dialog tl-picker" role="dialog" aria-label="Link event">
        <div className="row">
          <h2 className="dialog__title">Link "{source.name}" to…</h2>
          <span className="workspace__spacer" />
          <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <input
          className="input"
          autoFocus
          placeholder="Filter events…"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        <div className="tl-picker__list">
          {groups.length === 0 && <p className="muted">No events available to link</p>}
          {groups.map((g) => (
            <div key={g.timeline.id}>
              <div className="tl-picker__group" style={{ color: g.timeline.color }}>
                {g.timeline.name || "Timeline"}
              </div>
              {g.events.map((e) => (
                <button
                  key={e.id}
                  type="button"
                  className="tl-picker__event"
                  onClick={() => {
                    onClose();
                    void useTimelineStore.getState().linkEvents(projectId, source.id, e.id);
                  }}
                >
                  {e.name}
                </button>
              ))}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
