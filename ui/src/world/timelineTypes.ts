// Timeline records and knowledge entries as the story-bible pages read them:
// the records are the timeline store's own.
export type { KnowledgeEntry, Timeline, TimelineData, TimelineEvent } from "./timeline/types";

export const DEFAULT_TIMELINE_COLOR = "#60a5fa";
