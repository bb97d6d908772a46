// The events a knowledge entry can be tied to, as one tree: each timeline's
// events in order, with a branch's events right after the event it forks from.
import type { KnowledgeEntry, Timeline, TimelineEvent } from "./timelineTypes";

export type KnowledgeEventOption = { value: string; label: string; disabled: boolean };

const bySort = <T extends { sort_order: number }>(a: T, b: T) => a.sort_order - b.sort_order;

export function buildKnowledgeEventOptions(
  timelines: readonly Timeline[],
  events: readonly TimelineEvent[],
  entries: readonly Pick<KnowledgeEntry, "event_id">[],
): KnowledgeEventOption[] {
  const taken = new Set(entries.map((e) => e.event_id));
  const eventsOf = new Map<string, TimelineEvent[]>();
  for (const e of events) eventsOf.set(e.timeline_id, [...(eventsOf.get(e.timeline_id) ?? []), e]);
  for (const list of eventsOf.values()) list.sort(bySort);
  const options: KnowledgeEventOption[] = [];
  // Each timeline is walked once, whatever odd fork the data holds.
  const walked = new Set<string>();

  const walk = (timeline: Timeline, depth: number) => {
    if (walked.has(timeline.id)) return;
    walked.add(timeline.id);
    for (const event of eventsOf.get(timeline.id) ?? []) {
      const label = depth === 0 ? event.name : `${"  ".repeat(depth)}└ [${timeline.name}] ${event.name}`;
      const added = taken.has(event.id);
      options.push({ value: event.id, label: added ? `${label} (added)` : label, disabled: added });
      for (const branch of timelines) {
        if (branch.branch_from_event_id === event.id) walk(branch, depth + 1);
      }
    }
  };
  for (const root of [...timelines].filter((t) => !t.branch_from_event_id).sort(bySort)) walk(root, 0);
  return options;
}
