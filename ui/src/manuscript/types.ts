// Manuscript records as the core sends them.

export type Book = {
  id: string;
  name: string;
  sort_order: number;
  status: string;
  synopsis: string;
  concept: string;
  blurb: string;
  word_count: number;
  cover_image: string;
};

export type Chapter = {
  id: string;
  book_id: string;
  name: string;
  sort_order: number;
  chapter_type: string;
  summary: string;
  word_count: number;
};

export type Scene = {
  id: string;
  chapter_id: string;
  sort_order: number;
  status: string;
  synopsis: string;
  outline_notes: string;
  pov_character_id: string | null;
  location_id: string | null;
  event_id: string | null;
  event_position: string;
  scene_type: string;
  character_ids: string;
  item_ids: string;
  tags: string;
  word_count: number;
  manuscript_path: string;
  synopsis_stale: boolean;
};

export type WorkspaceData = { books: Book[]; chapters: Chapter[]; scenes: Scene[] };
export type BookWithContents = { book: Book; chapters: Chapter[]; scenes: Scene[] };
export type ChapterWithScene = { chapter: Chapter; scene: Scene };

/** The scene fields `update_scene` replaces. */
export type SceneFields = Pick<
  Scene,
  | "synopsis"
  | "outline_notes"
  | "pov_character_id"
  | "location_id"
  | "event_id"
  | "event_position"
  | "scene_type"
  | "character_ids"
  | "item_ids"
  | "tags"
>;

export type OutlinePreviewScene = {
  id: string;
  synopsis: string;
  word_count: number;
  change: "added" | "updated" | "unchanged" | "moved_in" | "moved_out" | "removed";
  old_synopsis?: string | null;
  moved_from?: string | null;
};
export type OutlinePreviewChapter = {
  id: string;
  name: string;
  summary: string;
  chapter_type: string;
  change: "added" | "updated" | "unchanged" | "moved_in" | "moved_out" | "removed";
  scenes: OutlinePreviewScene[];
};
/** The AI's proposed outline for one book; operations go back to the core unchanged. */
export type OutlinePreview = {
  preview_id?: string;
  book_id: string;
  operations: unknown[];
  chapters: OutlinePreviewChapter[];
};
export type OutlineApplyResult = { summary: unknown; workspace: WorkspaceData };
