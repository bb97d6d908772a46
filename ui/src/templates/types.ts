// A catalogue entry as list_templates answers it.
import { countOf } from "../shell/plural";

export type TemplatePreview = {
  book_count: number;
  chapter_count: number;
  scene_count: number;
  character_count: number;
  location_count: number;
  item_count: number;
  event_count: number;
  features: string[];
};

export type TemplateMeta = {
  id: string;
  name: string;
  description: string;
  author: string;
  tags: string[];
  preview: TemplatePreview;
};

const COUNT_LABELS: [keyof TemplatePreview, string, string][] = [
  ["book_count", "book", "books"],
  ["chapter_count", "chapter", "chapters"],
  ["scene_count", "scene", "scenes"],
  ["character_count", "character", "characters"],
  ["location_count", "location", "locations"],
  ["item_count", "item", "items"],
  ["event_count", "event", "events"],
];

/** "1 book", "9 chapters", …; counts of 0 are left out. */
export function previewCounts(preview: TemplatePreview): string[] {
  const lines: string[] = [];
  for (const [key, singular, plural] of COUNT_LABELS) {
    const n = preview[key] as number;
    if (n === 0) continue;
    lines.push(countOf(n, singular, plural));
  }
  return lines;
}
