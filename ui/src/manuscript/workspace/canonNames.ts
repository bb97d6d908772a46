// Names of the story world's characters, locations, items and events, as the
// board and its dialogs show them. A failed load leaves the ids shown.
import { create } from "zustand";
import { canonCommands, timelineCommands } from "../../shell/commands";

export type Named = { id: string; name: string };
export type CanonItem = Named & { requires_resolution?: boolean; resolved_in_scene_id?: string | null };
export type TimelineEvent = Named & { timeline_id: string; sort_order: number };

type CanonState = {
  characters: Named[];
  locations: Named[];
  items: CanonItem[];
  events: TimelineEvent[];
  timelines: Named[];
  load: (projectId: string) => Promise<void>;
  /** Takes the timelines and events the timeline store already holds, without asking the core again. */
  setTimeline: (timelines: readonly unknown[], events: readonly unknown[]) => void;
  characterName: (id: string) => string | undefined;
  locationName: (id: string) => string | undefined;
};

const names = (rows: unknown): Named[] =>
  Array.isArray(rows)
    ? rows.filter((r): r is Named => typeof r?.id === "string").map((r) => ({ ...r, name: r.name ?? "" }))
    : [];

export const useCanonNames = create<CanonState>()((set, get) => ({
  characters: [],
  locations: [],
  items: [],
  events: [],
  timelines: [],
  load: async (projectId) => {
    const settle = async <T>(p: Promise<T>) => {
      try {
        return await p;
      } catch {
        return null;
      }
    };
    const [characters, locations, items, timeline] = await Promise.all([
      settle(canonCommands.getCharacters(projectId)),
      settle(canonCommands.getLocations(projectId)),
      settle(canonCommands.getItems(projectId)),
      settle(timelineCommands.getTimelineData<{ timelines?: unknown; events?: unknown }>(projectId)),
    ]);
    set({
      characters: names(characters),
      locations: names(locations),
      items: names(items) as CanonItem[],
      timelines: names(timeline?.timelines),
      events: names(timeline?.events) as TimelineEvent[],
    });
  },
  setTimeline: (timelines, events) =>
    set({ timelines: names(timelines), events: names(events) as TimelineEvent[] }),
  characterName: (id) => get().characters.find((c) => c.id === id)?.name,
  locationName: (id) => get().locations.find((l) => l.id === id)?.name,
}));
