// The inspectors of a timeline or an event selected in the timeline panel.
import { useEffect, useState } from "react";
import { useTimelineStore } from "../../world/timeline/timelineStore";
import type { Timeline, TimelineEvent } from "../../world/timeline/types";
import { useWorkspaceStore } from "../workspaceStore";
import { projectId } from "../workspace/actions";
import { Details } from "./inspectorParts";
import { countOf } from "../../shell/plural";

export function TimelineInspector({ timeline }: { timeline: Timeline }) {
  const count = useTimelineStore((s) => s.events.filter((e) => e.timeline_id === timeline.id).length);
  return (
    <div className="inspector" aria-label="Timeline inspector">
      <header className="inspector__header">
        <h2>{timeline.name || "Timeline"}</h2>
        <span className="badge" style={{ color: timeline.color, borderColor: timeline.color }}>
          {countOf(count, "event")}
        </span>
      </header>
      <Details
        rows={[
          ["Events", count],
          ...(timeline.branch_from_event_id ? [["Type", "Branch"] as [string, string]] : []),
        ]}
      />
    </div>
  );
}

export function EventInspector({ event }: { event: TimelineEvent }) {
  const timeline = useTimelineStore((s) => s.timelines.find((t) => t.id === event.timeline_id));
  const siblings = useTimelineStore.getState().eventsForTimeline(event.timeline_id);
  const linkedScenes = useWorkspaceStore((s) => s.scenes.filter((x) => x.event_id === event.id).length);
  const [name, setName] = useState(event.name);
  const [date, setDate] = useState(event.event_date ?? "");
  const [description, setDescription] = useState(event.description);
  const [changed, setChanged] = useState(false);
  useEffect(() => {
    setName(event.name);
    setDate(event.event_date ?? "");
    setDescription(event.description);
    setChanged(false);
  }, [event.id, event.name, event.event_date, event.description]);
  const rows: [string, string | number][] = [
    ["Timeline", timeline?.name ?? ""],
    ["Position", `${siblings.findIndex((e) => e.id === event.id) + 1} of ${siblings.length}`],
  ];
  if (event.is_shared) rows.push(["Type", "Shared across timelines"]);
  if (linkedScenes > 0) rows.push(["Linked scenes", linkedScenes]);
  return (
    <div className="inspector" aria-label="Event inspector">
      <header className="inspector__header">
        <h2>{event.name || "Event"}</h2>
        {changed && (
          <button
            type="button"
            className="button button--primary button--small"
            onClick={() => {
              setChanged(false);
              const trimmed = date.trim();
              void useTimelineStore
                .getState()
                .updateEvent(projectId(), event.id, name, description, trimmed === "" ? null : trimmed);
            }}
          >
            Save
          </button>
        )}
      </header>
      <Details rows={rows} />
      <label className="field">
        <span className="field__label">Event Name</span>
        <input className="input" value={name} onChange={(e) => (setName(e.target.value), setChanged(true))} />
      </label>
      <label className="field">
        <span className="field__label">Date</span>
        <input
          className="input"
          placeholder="e.g. 1847, March 3rd, Day 5..."
          value={date}
          onChange={(e) => (setDate(e.target.value), setChanged(true))}
        />
      </label>
      <label className="field">
        <span className="field__label">Description</span>
        <textarea
          className="input"
          rows={5}
          placeholder="What happens during this event..."
          value={description}
          onChange={(e) => (setDescription(e.target.value), setChanged(true))}
        />
      </label>
    </div>
  );
}
