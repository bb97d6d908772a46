// The board's rules as plain functions: numbering, labels, status bars, page
// estimates, and what a drag or a delete request may do.
import type { Book, Chapter, Scene } from "../types";

export const FRONT_MATTER = "front_matter";
export const isFrontMatter = (c: Pick<Chapter, "chapter_type">) => c.chapter_type === FRONT_MATTER;
export const bySortOrder = <T extends { sort_order: number }>(a: T, b: T) => a.sort_order - b.sort_order;

/** A synopsis the prose has moved past; a scene without one has nothing to be out of date. */
export const synopsisOutdated = (s: Pick<Scene, "synopsis" | "synopsis_stale">) =>
  s.synopsis_stale && s.synopsis.trim() !== "";
export const isLockedStatus = (status: string) => status === "final" || status === "published";

export type StatusInfo = { label: string; icon: string; variable: string };
export const STATUS_ORDER = ["clean", "ai_updated", "draft", "modified"] as const;
export const STATUS: Record<string, StatusInfo> = {
  draft: { label: "Draft", icon: "icon-pen", variable: "--status-draft" },
  modified: { label: "Needs Review", icon: "icon-eye", variable: "--status-modified" },
  ai_updated: { label: "AI Edited", icon: "icon-ai", variable: "--status-ai-updated" },
  clean: { label: "Reviewed", icon: "icon-ok", variable: "--status-clean" },
};
export const statusLabel = (status: string) => STATUS[status]?.label ?? status;

export type TypeInfo = { value: string; label: string; icon: string | null };
const type = (value: string, label: string, icon: string | null): TypeInfo => ({ value, label, icon });
export const SCENE_TYPES: TypeInfo[] = [
  type("none", "None", null),
  type("action", "Action", "icon-action"),
  type("dialogue", "Dialogue", "icon-chat"),
  type("exposition", "Exposition", "icon-book-cover"),
  type("flashback", "Flashback", "icon-rewind-outline"),
  type("emotional", "Emotional", "icon-heart-filled"),
  type("interlude", "Interlude", "icon-spinner"),
  type("letter", "Letter", "icon-mail"),
  type("monologue", "Monologue", "icon-chat-bubble"),
  type("revelation", "Revelation", "icon-flash"),
  type("dream", "Dream", "icon-dream"),
  type("montage", "Montage", "icon-clapper"),
];
export const PAGE_TYPES: TypeInfo[] = [
  type("none", "None", null),
  type("foreword", "Foreword", "icon-doc-text"),
  type("preface", "Preface", "icon-pen"),
  type("dedication", "Dedication", "icon-heart"),
  type("prologue", "Prologue", "icon-bookmark"),
  type("epigraph", "Epigraph", "icon-quote-right"),
  type("author_note", "Author's Note", "icon-quill"),
  type("epilogue", "Epilogue", "icon-bookmark-empty"),
  type("acknowledgements", "Acknowledgements", "icon-group"),
  type("afterword", "Afterword", "icon-doc-text"),
  type("appendix", "Appendix", "icon-list-attach"),
  type("glossary", "Glossary", "icon-book-cover"),
  type("about_author", "About the Author", "icon-bot"),
];
const TYPE_BY_VALUE = new Map([...SCENE_TYPES, ...PAGE_TYPES].map((t) => [t.value, t]));
export const typeInfo = (value: string): TypeInfo | null => TYPE_BY_VALUE.get(value) ?? null;
/** Outline tiles of these scene types take a colour of their own. */
export const COLOURED_TILE_TYPES = new Set([
  "action",
  "dialogue",
  "exposition",
  "flashback",
  "emotional",
  "interlude",
]);

export type StatusSegment = { status: string; percent: number };

/** One segment per status present, in the fixed order, as wide as its share. */
export function statusSegments(scenes: Pick<Scene, "status">[]): StatusSegment[] {
  if (scenes.length === 0) return [];
  const counts = new Map<string, number>();
  for (const s of scenes) counts.set(s.status, (counts.get(s.status) ?? 0) + 1);
  return STATUS_ORDER.filter((st) => counts.has(st)).map((status) => ({
    status,
    percent: (counts.get(status)! / scenes.length) * 100,
  }));
}

export const statusBarTooltip = (segments: StatusSegment[]) =>
  segments.map((s) => `${statusLabel(s.status)}: ${Math.round(s.percent)}%`).join(", ");

/** "0" for no words, else "~" and the pages of 250 words, rounded up. */
export function pageEstimate(words: number): string {
  if (words <= 0) return "0";
  return `~${Math.ceil(words / 250).toLocaleString()}`;
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "";
  if (words.length === 1) return words[0]!.slice(0, 2).toUpperCase();
  return (words[0]![0]! + words[words.length - 1]![0]!).toUpperCase();
}

export function parseList(text: string): string[] {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v !== "") : [];
  } catch {
    return [];
  }
}

/** "BP" for the front matter, "C{k}" for the k-th regular chapter of its book. */
export function chapterLabels(chapters: Chapter[]): Map<string, string> {
  const labels = new Map<string, string>();
  let k = 0;
  for (const c of [...chapters].sort(bySortOrder)) labels.set(c.id, isFrontMatter(c) ? "BP" : `C${++k}`);
  return labels;
}

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 3;
export const ZOOM_STEP = 0.2;
export const clampZoom = (z: number) =>
  Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Number.isFinite(z) ? z : 1)) * 100) / 100;
export const cardWidth = (zoom: number) => Math.round(260 * zoom);
export const columnWidth = (zoom: number) => cardWidth(zoom) + 24;

export function parseTimelineHeight(stored: string | null): number {
  const n = stored === null ? NaN : parseInt(stored, 10);
  return Number.isNaN(n) ? 300 : Math.max(80, n);
}

export type Lists = { books: Book[]; chapters: Chapter[]; scenes: Scene[] };

/** Whether a delete request would be refused by the core; such requests are dropped. */
export function deletionRefused(
  lists: Lists,
  item: { type: "book" | "chapter" | "scene"; id: string },
): boolean {
  if (item.type === "book") return lists.books.length <= 1;
  if (item.type === "chapter") {
    const chapter = lists.chapters.find((c) => c.id === item.id);
    if (!chapter || isFrontMatter(chapter)) return true;
    const regular = lists.chapters.filter((c) => c.book_id === chapter.book_id && !isFrontMatter(c));
    return regular.length <= 1;
  }
  const scene = lists.scenes.find((s) => s.id === item.id);
  if (!scene) return true;
  return lists.scenes.filter((s) => s.chapter_id === scene.chapter_id).length <= 1;
}

export type SceneDrop =
  | { kind: "none" }
  | { kind: "reorder"; sceneIds: string[] }
  | { kind: "move"; sceneId: string; targetChapterId: string; position: number };

/**
 * What dropping a scene does: onto a card takes that card's place, onto the
 * empty column area goes to the end. Scenes move only between chapters of the
 * same type, and never leave a chapter empty.
 */
export function planSceneDrop(
  lists: Lists,
  sceneId: string,
  target: { type: "scene"; id: string } | { type: "chapter"; id: string },
): SceneDrop {
  const none: SceneDrop = { kind: "none" };
  const scene = lists.scenes.find((s) => s.id === sceneId);
  if (!scene) return none;
  const targetScene = target.type === "scene" ? lists.scenes.find((s) => s.id === target.id) : undefined;
  if (target.type === "scene" && (!targetScene || targetScene.id === sceneId)) return none;
  const targetChapterId = targetScene ? targetScene.chapter_id : target.id;
  const from = lists.chapters.find((c) => c.id === scene.chapter_id);
  const to = lists.chapters.find((c) => c.id === targetChapterId);
  if (!from || !to) return none;
  if (isFrontMatter(from) !== isFrontMatter(to)) return none;
  if (from.book_id !== to.book_id) return none;
  const siblings = lists.scenes.filter((s) => s.chapter_id === targetChapterId).sort(bySortOrder);
  if (to.id === from.id) {
    if (!targetScene) return none;
    const order = siblings.filter((s) => s.id !== sceneId);
    const at = siblings.findIndex((s) => s.id === targetScene.id);
    order.splice(at, 0, scene);
    const ids = order.map((s) => s.id);
    return ids.join() === siblings.map((s) => s.id).join() ? none : { kind: "reorder", sceneIds: ids };
  }
  if (lists.scenes.filter((s) => s.chapter_id === from.id).length <= 1) return none;
  return {
    kind: "move",
    sceneId,
    targetChapterId,
    position: targetScene ? targetScene.sort_order : siblings.length,
  };
}

/**
 * The whole chapter order of the book after dropping one column on another;
 * null when nothing may change (the front matter neither moves nor is a target).
 */
export function planChapterDrop(lists: Lists, chapterId: string, targetChapterId: string): string[] | null {
  if (chapterId === targetChapterId) return null;
  const chapter = lists.chapters.find((c) => c.id === chapterId);
  const target = lists.chapters.find((c) => c.id === targetChapterId);
  if (!chapter || !target || chapter.book_id !== target.book_id) return null;
  if (isFrontMatter(chapter) || isFrontMatter(target)) return null;
  const order = lists.chapters.filter((c) => c.book_id === chapter.book_id).sort(bySortOrder);
  const from = order.findIndex((c) => c.id === chapterId);
  const to = order.findIndex((c) => c.id === targetChapterId);
  const ids = order.map((c) => c.id);
  ids.splice(from, 1);
  ids.splice(to, 0, chapterId);
  return ids;
}
