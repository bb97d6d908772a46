// Story-world records as the core's listing commands answer them.

export type CharacterRole = "protagonist" | "antagonist" | "foil" | "supporting" | "minor" | "mentioned";

export type Character = {
  id: string;
  name: string;
  /** JSON array text of strings. */
  aliases: string;
  role: string;
  description: string;
  appearance: string;
  personality: string;
  speaking_style: string;
  backstory: string;
  goals: string;
  strengths: string;
  weaknesses: string;
  arc_notes: string;
  featured_image: string;
};

export type Location = {
  id: string;
  name: string;
  aliases: string;
  parent_id: string | null;
  location_type: string;
  description: string;
  mood: string;
  sensory: string;
  history: string;
  featured_image: string;
};

export type Item = {
  id: string;
  name: string;
  item_type: string;
  created_date: string;
  description: string;
  provenance: string;
  significance: string;
  requires_resolution: boolean;
  introduced_in_scene_id: string | null;
  resolved_in_scene_id: string | null;
  featured_image: string;
};

export type WorldEntry = {
  id: string;
  name: string;
  category: string;
  content: string;
  featured_image: string;
};

/** What an update sends of each record: the stored image changes through its own commands. */
export type CharacterFields = Omit<Character, "id" | "featured_image">;
export type LocationFields = Omit<Location, "id" | "featured_image">;
export type ItemFields = Omit<Item, "id" | "featured_image">;
export type WorldEntryFields = Omit<WorldEntry, "id">;

export type Relationship = {
  id: string;
  character_a_id: string;
  character_b_id: string;
  character_a_name: string | null;
  character_b_name: string | null;
  type: string;
  label: string;
  bidirectional: boolean;
  event_id: string | null;
};

export type RelationshipPhase = {
  id: string;
  relationship_id: string;
  type: string;
  label: string;
  start_event_id: string | null;
  end_event_id: string | null;
  start_event_name: string | null;
  end_event_name: string | null;
  sort_order: number;
};

export type NodePosition = { character_id: string; x: number; y: number; pinned: boolean };

type Option = readonly [value: string, label: string];

export const CHARACTER_ROLES: readonly Option[] = [
  ["protagonist", "Protagonist"],
  ["antagonist", "Antagonist"],
  ["foil", "Foil"],
  ["supporting", "Supporting"],
  ["minor", "Minor"],
  ["mentioned", "Mentioned"],
];

export const ITEM_TYPES: readonly Option[] = [
  ["clue", "Clue"],
  ["weapon", "Weapon"],
  ["document", "Document"],
  ["key", "Key"],
  ["artifact", "Artifact"],
  ["red_herring", "Red Herring"],
  ["mcguffin", "MacGuffin"],
  ["evidence", "Evidence"],
  ["token", "Token / Symbol"],
  ["other", "Other"],
];

export const WORLD_CATEGORIES: readonly Option[] = [
  ["general", "General"],
  ["magic", "Magic System"],
  ["politics", "Politics"],
  ["culture", "Culture"],
  ["history", "History"],
  ["religion", "Religion"],
  ["technology", "Technology"],
  ["geography", "Geography"],
  ["map", "Map"],
  ["language", "Language"],
  ["economy", "Economy"],
  ["custom", "Custom"],
];
