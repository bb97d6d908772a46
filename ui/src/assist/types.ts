// The brainstorm's records: the book concept the model gathers with
// update_book_concept and the proposal it makes with ready_to_create.

export interface ConceptCharacter {
  name: string;
  role?: string;
  description?: string;
  goals?: string;
  personality?: string;
  arc_notes?: string;
}

export interface ConceptItem {
  name: string;
  item_type?: string;
  description?: string;
  significance?: string;
}

export interface ConceptLocation {
  name: string;
  location_type?: string;
  description?: string;
}

export interface BookConcept {
  update_mode?: string;
  genre?: string | null;
  subgenre?: string | null;
  working_title?: string | null;
  premise?: string | null;
  setting_location?: string | null;
  setting_time_period?: string | null;
  tone?: string[];
  themes?: string[];
  target_audience?: string | null;
  book_count?: number | null;
  estimated_chapters?: number | null;
  characters?: ConceptCharacter[];
  items?: ConceptItem[];
  locations?: ConceptLocation[];
  key_plot_points?: string[];
  world_details?: string | null;
  narrative_pov?: string | null;
  inspirations?: string[];
}

export interface ReadyToCreateData {
  suggested_title?: string;
  suggested_structure?: string;
  chapter_count?: number;
  summary?: string;
  characters?: ConceptCharacter[];
  chapters?: Array<{ name: string; summary: string }>;
  timeline_events?: Array<{ name: string; description: string; date?: string }>;
  locations?: ConceptLocation[];
  relationships?: Array<{ character_a: string; character_b: string; type?: string; label?: string }>;
}

export interface BrainstormMessage {
  role: "user" | "assistant";
  content: string;
}

export type BrainstormEvent =
  | { type: "token"; data: string }
  | { type: "tool_call"; data: { name: string; arguments: unknown } }
  | { type: "done"; data: { content: string } }
  | { type: "error"; data: string };
