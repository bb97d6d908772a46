// Manuscript records for tests, with the defaults a new scene has in the core.
import type { Book, Chapter, Scene } from "../manuscript/types";

export const makeScene = (
  id: string,
  chapter_id: string,
  sort_order: number,
  extra: Partial<Scene> = {},
): Scene => ({
  id,
  chapter_id,
  sort_order,
  status: "draft",
  synopsis: "",
  outline_notes: "",
  pov_character_id: null,
  location_id: null,
  event_id: null,
  event_position: "during",
  scene_type: "none",
  character_ids: "[]",
  item_ids: "[]",
  tags: "[]",
  word_count: 0,
  manuscript_path: "",
  synopsis_stale: false,
  ...extra,
});

export const makeChapter = (id: string, sort_order: number, extra: Partial<Chapter> = {}): Chapter => ({
  id,
  book_id: "b1",
  name: id,
  sort_order,
  chapter_type: "regular",
  summary: "",
  word_count: 0,
  ...extra,
});

export const makeBook = (id: string, extra: Partial<Book> = {}): Book => ({
  id,
  name: id,
  sort_order: 0,
  status: "draft",
  synopsis: "",
  concept: "",
  blurb: "",
  word_count: 0,
  cover_image: "",
  ...extra,
});
