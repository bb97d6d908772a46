// A timeline's events on a vertical spine, spaced by their story dates, with
// buttons that jump to the branches forking from an event.
import type { CSSProperties } from "react";
import { useProjectStore } from "../../store/projectStore";
import { useTimelineStore } from "./timelineStore";
import { layoutChronological, spineHeight } from "./storyDate";
import type { Timeline } from "./types";

export function ChronologicalView({
  timeline,
  onSwitch,
}: {
  timeline: Timeline | null;
  onSwitch: (id: string) => void;
}) {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? "");
  const events = useTimelineStore((s) => s.events);
  const timelines = useTimelineStore((s) => s.timelines);
  if (!timeline) return <p className="muted tl-empty">No timeline selected</p>;
  const own = events.filter((e) => e.timeline_id === timeline.id);
  if (own.length === 0)
    return (
      <div className="tl-empty">
        <p className="muted">No events on this timeline</p>
        <button
          type="button"
          className="button"
          onClick={() => void useTimelineStore.getState().addEvent(projectId, timeline.id, "Event 1")}
        >
          + Add event
        </button>
      </div>
    );
  const placed = layoutChronological(own);
  return (
    <div className="tl-chrono" data-testid="chronological-view">
      <div className="tl-chrono__spine" style={{ height: spineHeight(placed), background: timeline.color }} />
      {placed.map((p, i) => {
        const branches = timelines.filter((t) => t.branch_from_event_id === p.event.id);
        return (
          <div
            key={p.event.id}
            className={`tl-chrono__event ${i % 2 === 0 ? "is-left" : "is-right"}`}
            style={{ top: p.offset }}
          >
            <span className="tl-chrono__dot" style={{ background: timeline.color }} />
            <div className="tl-chrono__card">
              {p.event.event_date && <div className="muted tl-chrono__date">{p.event.event_date}</div>}
              <strong>{p.event.name}</strong>
              {p.event.description && <p>{p.event.description}</p>}
              {branches.map((b) => (
                <button
                  key={b.id}
                  type="button"
                  className="link-button tl-chrono__branch"
                  style={{ "--ink": b.color } as CSSProperties}
                  title={`Switch to ${b.name}`}
                  onClick={() => onSwitch(b.id)}
                >
                  ↳ {b.name}
                </button>
              ))}
            </div>
          </div>
        );
      })}
    </div>
  );
}
