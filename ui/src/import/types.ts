// The import's records as the core sends and takes them, and the wizard's own.
import type { ProjectInfo } from "../store/types";

export type ParsedScene = { title: string; content: string; word_count: number };
export type ParsedChapter = { title: string; content: string; scenes: ParsedScene[]; word_count: number };
export type ParsedManuscript = {
  title: string;
  front_matter: string;
  chapters: ParsedChapter[];
  word_count: number;
  estimated_tokens: number;
  markers_detected: boolean;
  /** Words of the front matter, and whether it holds prose that the import keeps unless left out. */
  front_matter_words: number;
  front_matter_is_prose: boolean;
  /** The pages after the last chapter (acknowledgements, about the author), left out unless kept. */
  end_matter?: string;
  end_matter_words?: number;
};

/** One chapter of the structure step, as the writer corrects it. */
export type ChapterEntry = {
  title: string;
  scenes: ParsedScene[];
  word_count: number;
  excluded: boolean;
  preview: string;
};

export type ImportStep = "upload" | "structure" | "creating" | "save" | "extracting" | "review" | "done";

export type ExtractionProgress = { chunk: number; totalChunks: number };

export type RelationshipChange = { new_type: string; new_label: string; trigger: string };

export type ReviewCharacter = {
  name: string;
  aliases: string[];
  role: string;
  description: string;
  personality: string;
  appearance: string;
  mentions: number;
  accepted: boolean;
};
export type ReviewLocation = {
  name: string;
  location_type: string;
  description: string;
  mentions: number;
  accepted: boolean;
};
export type ReviewItem = {
  name: string;
  item_type: string;
  description: string;
  significance: string;
  mentions: number;
  accepted: boolean;
};
/** Events keep whatever else the extraction sent with them. */
export type ReviewEvent = { name: string; description: string; accepted: boolean; [member: string]: unknown };
export type ReviewRelationship = {
  character_a: string;
  character_b: string;
  relationship_type: string;
  label: string;
  description: string;
  changes: RelationshipChange[];
  accepted: boolean;
};

export type ChapterEntities = {
  chapter_index: number;
  character_names: string[];
  location_names: string[];
  item_names: string[];
};

export type EntityKind = "characters" | "locations" | "items" | "events" | "relationships";
export type CardKind = Exclude<EntityKind, "relationships">;

export type FinaliseResult = {
  characters_added: number;
  locations_added: number;
  items_added: number;
  events_added: number;
  relationships_added: number;
};

export const NOTHING_ADDED: FinaliseResult = {
  characters_added: 0,
  locations_added: 0,
  items_added: 0,
  events_added: 0,
  relationships_added: 0,
};

/** The "done" message's lists as they arrive, before review marks are added. */
export type ExtractionResult = {
  characters?: Omit<ReviewCharacter, "accepted">[];
  locations?: Omit<ReviewLocation, "accepted">[];
  items?: Omit<ReviewItem, "accepted">[];
  events?: Omit<ReviewEvent, "accepted">[];
  relationships?: (Omit<ReviewRelationship, "accepted" | "changes"> & { changes?: RelationshipChange[] })[];
  chapter_entities?: ChapterEntities[];
};

export type ExtractionMessage =
  | { type: "progress"; data: { chunk: number; total_chunks: number } }
  | { type: "rate_limited"; data: { retry_after_secs: number } }
  | { type: "cancelled"; data?: unknown }
  | { type: "error"; data: string }
  | { type: "done"; data: ExtractionResult };

export type ImportedProject = {
  project_info: ProjectInfo;
  book_id: string;
  chapter_count: number;
  scene_count: number;
};
