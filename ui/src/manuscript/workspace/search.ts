// The workspace search: chapters and scene fields searched locally, merged
// with the core's manuscript hits, at most fifty results.
import type { Chapter, Scene } from "../types";
import { bySortOrder, chapterLabels, parseList } from "./rules";

export const MAX_RESULTS = 50;

export type SearchResult = {
  type: "chapter" | "scene" | "manuscript";
  id: string;
  chapterId: string;
  label: string;
  title: string;
  snippet: string;
  field: string;
  sceneType?: string;
  povName?: string;
  locationName?: string;
};

export type ManuscriptHit = { scene_id: string; chapter_id: string; snippet: string };

/** The first occurrence with up to 60 characters each side; without one, the first 120. */
export function excerpt(text: string, query: string): string {
  const at = query === "" ? -1 : text.toLowerCase().indexOf(query.toLowerCase());
  if (at < 0) return text.slice(0, 120);
  const start = Math.max(0, at - 60);
  const end = Math.min(text.length, at + query.length + 60);
  return (start > 0 ? "…" : "") + text.slice(start, end) + (end < text.length ? "…" : "");
}

type Names = { characters: Map<string, string>; locations: Map<string, string> };

function sceneLabels(chapters: Chapter[], scenes: Scene[]) {
  const labels = new Map<string, string>();
  for (const bookId of new Set(chapters.map((c) => c.book_id)))
    for (const [id, l] of chapterLabels(chapters.filter((c) => c.book_id === bookId))) labels.set(id, l);
  const byChapter = new Map<string, Scene[]>();
  for (const s of scenes) byChapter.set(s.chapter_id, [...(byChapter.get(s.chapter_id) ?? []), s]);
  const sceneLabel = new Map<string, string>();
  for (const [chapterId, list] of byChapter)
    list
      .sort(bySortOrder)
      .forEach((s, i) => sceneLabel.set(s.id, `${labels.get(chapterId) ?? "?"} S${i + 1}`));
  return { chapterLabel: labels, sceneLabel };
}

export function localResults(
  rawQuery: string,
  chapters: Chapter[],
  scenes: Scene[],
  names: Names,
): SearchResult[] {
  const query = rawQuery.trim().toLowerCase();
  if (query === "") return [];
  const has = (text: string) => text.toLowerCase().includes(query);
  const { chapterLabel, sceneLabel } = sceneLabels(chapters, scenes);
  const results: SearchResult[] = [];
  for (const c of chapters) {
    const field = has(c.name) ? "name" : has(c.summary) ? "summary" : null;
    if (!field) continue;
    results.push({
      type: "chapter",
      id: c.id,
      chapterId: c.id,
      label: chapterLabel.get(c.id) ?? "",
      title: c.name || "Untitled Chapter",
      field,
      snippet: excerpt(field === "name" && c.summary === "" ? c.name : c.summary, query),
    });
  }
  for (const s of scenes) {
    const characterNames = [s.pov_character_id, ...parseList(s.character_ids)]
      .map((id) => (id ? names.characters.get(id) : undefined))
      .filter((n): n is string => !!n);
    const fields: [string, string][] = [
      ["synopsis", s.synopsis],
      ["tags", parseList(s.tags).join(" ")],
      ["characters", characterNames.join(" ")],
      ["outline", s.outline_notes],
    ];
    const hit = fields.find(([, text]) => has(text));
    if (!hit) continue;
    results.push({
      type: "scene",
      id: s.id,
      chapterId: s.chapter_id,
      label: sceneLabel.get(s.id) ?? "",
      title: s.synopsis ? s.synopsis.slice(0, 80) : "No synopsis",
      field: hit[0],
      snippet: excerpt(hit[1], query),
      sceneType: s.scene_type,
      povName: s.pov_character_id ? names.characters.get(s.pov_character_id) : undefined,
      locationName: s.location_id ? names.locations.get(s.location_id) : undefined,
    });
  }
  return results.slice(0, MAX_RESULTS);
}

/** Manuscript hits for scenes not already found, after the local results; fifty in all. */
export function mergeResults(
  local: SearchResult[],
  hits: ManuscriptHit[],
  chapters: Chapter[],
  scenes: Scene[],
): SearchResult[] {
  const found = new Set(local.filter((r) => r.type === "scene").map((r) => r.id));
  const { sceneLabel } = sceneLabels(chapters, scenes);
  const extra: SearchResult[] = hits
    .filter((h) => !found.has(h.scene_id))
    .map((h) => ({
      type: "manuscript",
      id: h.scene_id,
      chapterId: h.chapter_id,
      label: sceneLabel.get(h.scene_id) ?? "",
      title: chapters.find((c) => c.id === h.chapter_id)?.name || "Unknown Chapter",
      snippet: h.snippet,
      field: "manuscript",
    }));
  return [...local, ...extra].slice(0, MAX_RESULTS);
}

/** Splits text at every case-insensitive occurrence of the query, for highlighting. */
export function highlightParts(text: string, query: string): { text: string; hit: boolean }[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [{ text, hit: false }];
  const parts: { text: string; hit: boolean }[] = [];
  const lower = text.toLowerCase();
  let i = 0;
  for (let at = lower.indexOf(q); at >= 0; at = lower.indexOf(q, at + q.length)) {
    if (at > i) parts.push({ text: text.slice(i, at), hit: false });
    parts.push({ text: text.slice(at, at + q.length), hit: true });
    i = at + q.length;
  }
  if (i < text.length) parts.push({ text: text.slice(i), hit: false });
  return parts;
}
