// Timeline records as `get_timeline_data` answers them, and knowledge entries.

export type Timeline = {
  id: string;
  name: string;
  sort_order: number;
  branch_from_event_id: string | null;
  color: string;
};

export type TimelineEvent = {
  id: string;
  timeline_id: string;
  name: string;
  description: string;
  sort_order: number;
  is_shared?: boolean;
};

export type TimelineData = { timelines: Timeline[]; events: TimelineEvent[] };

export type KnowledgeEntry = {
  id: string;
  entity_type: string;
  entity_id: string;
  event_id: string;
  event_name: string | null;
  timeline_id: string | null;
  timeline_name: string | null;
  content: string;
};

export const DEFAULT_TIMELINE_COLOR = "#60a5fa";
