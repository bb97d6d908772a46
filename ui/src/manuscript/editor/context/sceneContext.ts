// The rules of the editor's scene-context panel that need no screen: reading
// order, which plot items are open at a scene, what a character knows by the
// scene's event, and the short texts of the cards.
import { stripMarkdown } from "../../../shell/stripMarkdown";
import type { Item } from "../../../world/types";
import type { KnowledgeEntry, TimelineEvent } from "../../../world/timelineTypes";
import type { Chapter, Scene } from "../../types";
import { parseList } from "../../workspace/rules";

/** Markdown stripped, then cut to n characters with "…" after trailing white space is removed. */
export function truncateText(text: string, n: number): string {
  const plain = stripMarkdown(text);
  return plain.length > n ? `${plain.slice(0, n).trimEnd()}…` : plain;
}

const bySort = <T extends { sort_order: number }>(a: T, b: T) => a.sort_order - b.sort_order;

/** Scene ids numbered in reading order: chapters by sort order (all books together), then scenes. */
export function readingOrder(chapters: readonly Chapter[], scenes: readonly Scene[]): Map<string, number> {
  const order = new Map<string, number>();
  for (const chapter of [...chapters].sort(bySort)) {
    for (const scene of scenes.filter((s) => s.chapter_id === chapter.id).sort(bySort)) {
      order.set(scene.id, order.size);
    }
  }
  return order;
}

/** "{chapter} · Sc {n}", or "Unknown" for a scene that is not there. */
export function sceneLabel(
  sceneId: string | null,
  chapters: readonly Chapter[],
  scenes: readonly Scene[],
): string {
  const scene = scenes.find((s) => s.id === sceneId);
  if (!scene) return "Unknown";
  const chapter = chapters.find((c) => c.id === scene.chapter_id);
  const place =
    scenes
      .filter((s) => s.chapter_id === scene.chapter_id)
      .sort(bySort)
      .indexOf(scene) + 1;
  return `${chapter?.name || "?"} · Sc ${place}`;
}

export type PlotItemState = "Resolved" | "Introduced here" | "Unresolved";
export type PlotItem = { item: Item; introducedAt: string; state: PlotItemState };

/**
 * The items that must be paid off and were introduced at or before the active
 * scene, by introduction. An item is introduced by its named scene, else by
 * the earliest scene that lists it.
 */
export function plotItemsAt(
  activeSceneId: string,
  items: readonly Item[],
  chapters: readonly Chapter[],
  scenes: readonly Scene[],
): PlotItem[] {
  const order = readingOrder(chapters, scenes);
  const here = order.get(activeSceneId);
  if (here === undefined) return [];
  const shown: Array<PlotItem & { at: number }> = [];
  for (const item of items) {
    if (!item.requires_resolution) continue;
    let introducedAt: string | null = null;
    if (item.introduced_in_scene_id && order.has(item.introduced_in_scene_id)) {
      introducedAt = item.introduced_in_scene_id;
    } else if (!item.introduced_in_scene_id) {
      for (const scene of scenes) {
        const at = order.get(scene.id);
        if (at === undefined || !parseList(scene.item_ids).includes(item.id)) continue;
        if (introducedAt === null || at < order.get(introducedAt)!) introducedAt = scene.id;
      }
    }
    if (introducedAt === null) continue;
    const at = order.get(introducedAt)!;
    if (at > here) continue;
    const state: PlotItemState = item.resolved_in_scene_id
      ? "Resolved"
      : introducedAt === activeSceneId
        ? "Introduced here"
        : "Unresolved";
    shown.push({ item, introducedAt, state, at });
  }
  return shown.sort((a, b) => a.at - b.at).map(({ at: _at, ...rest }) => rest);
}

/**
 * A character's knowledge as of the scene's event: with an event, only entries
 * at events of the same timeline at or before it; without one, all of them.
 */
export function knowledgeAtEvent(
  entries: readonly KnowledgeEntry[],
  eventId: string | null,
  events: readonly TimelineEvent[],
): KnowledgeEntry[] {
  if (!eventId) return [...entries];
  const scene = events.find((e) => e.id === eventId);
  if (!scene) return [...entries];
  return entries.filter((k) => {
    const at = events.find((e) => e.id === k.event_id);
    return !!at && at.timeline_id === scene.timeline_id && at.sort_order <= scene.sort_order;
  });
}

/** Which sections are open; a stored object overrides the defaults member by member. */
export type OpenSections = {
  book: boolean;
  chapter: boolean;
  synopsis: boolean;
  scene: boolean;
  notes: boolean;
  plotItems: boolean;
};

export const SECTIONS_KEY = "tolvan-scene-context-sections";
const DEFAULT_SECTIONS: OpenSections = {
  book: false,
  chapter: true,
  synopsis: true,
  scene: true,
  notes: true,
  plotItems: true,
};

export function readOpenSections(): OpenSections {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(SECTIONS_KEY) ?? "{}");
    const out = { ...DEFAULT_SECTIONS };
    if (stored && typeof stored === "object") {
      for (const key of Object.keys(out) as (keyof OpenSections)[]) {
        const value = (stored as Record<string, unknown>)[key];
        if (typeof value === "boolean") out[key] = value;
      }
    }
    return out;
  } catch {
    return { ...DEFAULT_SECTIONS };
  }
}

export function writeOpenSections(sections: OpenSections): void {
  try {
    localStorage.setItem(SECTIONS_KEY, JSON.stringify(sections));
  } catch {
    // Kept for this visit only.
  }
}

/** Whether a scene's summary is wanted: missing, unless the chapter has one scene and its own summary. */
export function summaryMissing(scene: Scene, chapter: Chapter, chapterScenes: number): boolean {
  if (scene.synopsis.trim() !== "") return false;
  return !(chapterScenes <= 1 && chapter.summary.trim() !== "");
}
