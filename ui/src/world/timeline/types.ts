// Timeline records as `get_timeline_data` and the timeline commands answer them.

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
  is_shared: boolean;
  event_date: string | null;
};

export type EventLink = { event_id_a: string; event_id_b: string };

export type TimelineData = { timelines: Timeline[]; events: TimelineEvent[]; event_links: EventLink[] };

export type TimelineEntity = {
  timeline_id: string;
  entity_type: string;
  entity_id: string;
  sort_order: number;
};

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
