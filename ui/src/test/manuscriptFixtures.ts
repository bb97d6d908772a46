// Manuscript records for tests, with the defaults a new scene has in the core.
import type { Scene } from "../manuscript/types";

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
