// Story-world records for tests, with the defaults a new record has in the core.
import type { Character, Item } from "../world/types";
import type { KnowledgeEntry } from "../world/timelineTypes";

export const makeCharacter = (id: string, extra: Partial<Character> = {}): Character => ({
  id,
  name: id,
  aliases: "[]",
  role: "supporting",
  description: "",
  appearance: "",
  personality: "",
  speaking_style: "",
  backstory: "",
  goals: "",
  strengths: "",
  weaknesses: "",
  arc_notes: "",
  featured_image: "",
  ...extra,
});

export const makeItem = (id: string, extra: Partial<Item> = {}): Item => ({
  id,
  name: id,
  item_type: "",
  created_date: "",
  description: "",
  provenance: "",
  significance: "",
  requires_resolution: false,
  introduced_in_scene_id: null,
  resolved_in_scene_id: null,
  featured_image: "",
  ...extra,
});

/** A character's knowledge at the event "Ball" of the timeline "Main". */
export const makeKnowledgeEntry = (id: string, entity_id: string, content: string): KnowledgeEntry => ({
  id,
  entity_type: "character",
  entity_id,
  event_id: "e1",
  event_name: "Ball",
  timeline_id: "t1",
  timeline_name: "Main",
  content,
});
