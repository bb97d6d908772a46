// The window's copy of a project's timelines, events and event links. Every
// action calls one command and reloads everything; a failure never rejects out
// of the store but lands in `error` and skips the reload.
import { create } from "zustand";
import { timelineCommands } from "../../shell/commands";
import { registerProjectViewReset } from "../../shell/projectViews";
import type { EventLink, Timeline, TimelineData, TimelineEvent } from "./types";
import { failureText } from "../../shell/failureText";

export type TimelineSelection = { type: string; id: string };

type TimelineState = {
  timelines: Timeline[];
  events: TimelineEvent[];
  eventLinks: EventLink[];
  selection: TimelineSelection | null;
  isLoading: boolean;
  error: string | null;
  loadTimeline: (projectId: string) => Promise<void>;
  select: (selection: TimelineSelection | null) => void;
  addTimeline: (projectId: string, name: string) => Promise<Timeline | null>;
  addEvent: (projectId: string, timelineId: string, name: string) => Promise<void>;
  insertEventAt: (projectId: string, timelineId: string, name: string, position: number) => Promise<void>;
  updateTimeline: (projectId: string, id: string, name: string) => Promise<void>;
  updateEvent: (
    projectId: string,
    id: string,
    name: string,
    description: string,
    eventDate: string | null,
  ) => Promise<void>;
  deleteTimeline: (projectId: string, id: string) => Promise<void>;
  deleteEvent: (projectId: string, id: string) => Promise<void>;
  reorderEvents: (projectId: string, eventIds: string[]) => Promise<void>;
  reorderTimelines: (projectId: string, timelineIds: string[]) => Promise<void>;
  createBranch: (projectId: string, fromEventId: string, name: string) => Promise<void>;
  forkAtConnection: (projectId: string, timelineId: string, position: number) => Promise<void>;
  linkEvents: (projectId: string, eventIdA: string, eventIdB: string) => Promise<void>;
  unlinkEvents: (projectId: string, eventIdA: string, eventIdB: string) => Promise<void>;
  clearError: () => void;
  reset: () => void;
  eventsForTimeline: (timelineId: string) => TimelineEvent[];
  selectedTimeline: () => Timeline | null;
  selectedEvent: () => TimelineEvent | null;
};

const EMPTY = { timelines: [], events: [], eventLinks: [], selection: null, isLoading: false, error: null };

export const useTimelineStore = create<TimelineState>()((set, get) => {
  const c = timelineCommands;
  // Runs a command, then reloads; a failure keeps the lists and records its text.
  const change = async <T>(projectId: string, body: () => Promise<T>): Promise<T | null> => {
    let answer: T;
    try {
      answer = await body();
    } catch (e) {
      set({ error: failureText(e) });
      return null;
    }
    await get().loadTimeline(projectId);
    return answer;
  };
  return {
    ...EMPTY,
    loadTimeline: async (projectId) => {
      set({ isLoading: true, error: null });
      try {
        const data = await c.getTimelineData<TimelineData>(projectId);
        set({
          timelines: data.timelines,
          events: data.events,
          eventLinks: data.event_links,
          isLoading: false,
        });
      } catch (e) {
        set({ error: failureText(e), isLoading: false });
      }
    },
    select: (selection) => set({ selection }),
    addTimeline: (p, name) => change(p, () => c.addTimeline<Timeline>(p, name)),
    addEvent: async (p, timelineId, name) => void (await change(p, () => c.addEvent(p, timelineId, name))),
    insertEventAt: async (p, timelineId, name, position) =>
      void (await change(p, () => c.insertEventAt(p, timelineId, name, position))),
    updateTimeline: async (p, id, name) => void (await change(p, () => c.updateTimeline(p, id, name))),
    updateEvent: async (p, id, name, description, eventDate) =>
      void (await change(p, () => c.updateEvent(p, id, name, description, eventDate))),
    deleteTimeline: async (p, id) =>
      void (await change(p, async () => {
        await c.deleteTimeline(p, id);
        if (get().selection?.id === id) set({ selection: null });
      })),
    deleteEvent: async (p, id) =>
      void (await change(p, async () => {
        await c.deleteEvent(p, id);
        if (get().selection?.id === id) set({ selection: null });
      })),
    reorderEvents: async (p, ids) => void (await change(p, () => c.reorderEvents(p, ids))),
    reorderTimelines: async (p, ids) => void (await change(p, () => c.reorderTimelines(p, ids))),
    createBranch: async (p, fromEventId, name) =>
      void (await change(p, () => c.createBranch(p, fromEventId, name))),
    forkAtConnection: async (p, timelineId, position) =>
      void (await change(p, async () => {
        const fork = await c.insertEventAt<TimelineEvent>(p, timelineId, "Fork", position);
        await c.createBranch(p, fork.id, "New Branch");
      })),
    linkEvents: async (p, a, b) => void (await change(p, () => c.linkEvents(p, a, b))),
    unlinkEvents: async (p, a, b) => void (await change(p, () => c.unlinkEvents(p, a, b))),
    clearError: () => set({ error: null }),
    reset: () => set({ ...EMPTY }),
    eventsForTimeline: (timelineId) =>
      get()
        .events.filter((e) => e.timeline_id === timelineId)
        .sort((a, b) => a.sort_order - b.sort_order),
    selectedTimeline: () => {
      const s = get().selection;
      return s?.type === "timeline" ? (get().timelines.find((t) => t.id === s.id) ?? null) : null;
    },
    selectedEvent: () => {
      const s = get().selection;
      return s?.type === "event" ? (get().events.find((e) => e.id === s.id) ?? null) : null;
    },
  };
});

registerProjectViewReset(() => useTimelineStore.getState().reset());

/** The event selected in the timeline panel, whose scenes the workspace marks as linked. */
export const useLinkedEventId = (): string | null =>
  useTimelineStore((s) => (s.selection?.type === "event" ? s.selection.id : null));
