// The timelines and events the story-bible panels read: what the knowledge
// panel offers and what the scene-context cards filter by. Loaded on demand,
// forgotten when the project closes.
import { create } from "zustand";
import { timelineCommands } from "../shell/commands";
import { registerProjectViewReset } from "../shell/projectViews";
import type { Timeline, TimelineData, TimelineEvent } from "./timelineTypes";

type TimelineSnapshot = {
  timelines: Timeline[];
  events: TimelineEvent[];
  load: (projectId: string) => Promise<void>;
  reset: () => void;
};

export const useTimelineSnapshot = create<TimelineSnapshot>()((set) => ({
  timelines: [],
  events: [],
  load: async (projectId) => {
    try {
      const data = await timelineCommands.getTimelineData<TimelineData>(projectId);
      set({ timelines: data.timelines ?? [], events: data.events ?? [] });
    } catch (e) {
      console.error("Failed to load timeline data:", e);
    }
  },
  reset: () => set({ timelines: [], events: [] }),
}));

registerProjectViewReset(() => useTimelineSnapshot.getState().reset());
