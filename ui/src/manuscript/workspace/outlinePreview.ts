// What the board shows of an outline preview: the change summary of its bar
// and the numbers and badges of its columns and cards.
import { countOf } from "../../shell/plural";
import type { OutlinePreview, OutlinePreviewChapter, OutlinePreviewScene } from "../types";

const counted = (n: number, word: string, verb: string) => `${countOf(n, word)} ${verb}`;

/** "2 chapters added, 1 scene moved" and so on, or "No changes". */
export function previewSummary(preview: OutlinePreview): string {
  const chapters = preview.chapters;
  const scenes = chapters.flatMap((c) => c.scenes);
  const tallies: [number, string, string][] = [
    [chapters.filter((c) => c.change === "added").length, "chapter", "added"],
    [chapters.filter((c) => c.change === "removed").length, "chapter", "removed"],
    [chapters.filter((c) => c.change === "updated").length, "chapter", "updated"],
    [scenes.filter((s) => s.change === "added").length, "scene", "added"],
    [scenes.filter((s) => s.change === "removed").length, "scene", "removed"],
    [scenes.filter((s) => s.change === "updated").length, "scene", "updated"],
    [scenes.filter((s) => s.change === "moved_in").length, "scene", "moved"],
  ];
  const parts = tallies.filter(([n]) => n > 0).map(([n, word, verb]) => counted(n, word, verb));
  return parts.length > 0 ? parts.join(", ") : "No changes";
}

const isFront = (c: OutlinePreviewChapter) => c.chapter_type === "front_matter";

/** "BP" for the front matter, "C{k}" counting the regular chapters that stay. */
export function previewChapterLabels(chapters: OutlinePreviewChapter[]): Map<string, string> {
  const labels = new Map<string, string>();
  let k = 0;
  for (const c of chapters) {
    if (isFront(c)) labels.set(c.id, "BP");
    else if (c.change === "removed") labels.set(c.id, "");
    else labels.set(c.id, `C${++k}`);
  }
  return labels;
}

export function previewChapterTitle(chapter: OutlinePreviewChapter, label: string): string {
  if (isFront(chapter)) return "Book Pages";
  return chapter.name || `Chapter ${label.replace(/^C/, "")}`;
}

export function chapterBadge(chapter: OutlinePreviewChapter): string | null {
  if (chapter.change === "added") return "New";
  if (chapter.change === "removed") return "Removing";
  if (chapter.change === "unchanged") return null;
  return "Updated";
}

export function sceneBadge(scene: OutlinePreviewScene): string | null {
  switch (scene.change) {
    case "added":
      return "New";
    case "updated":
      return "Updated";
    case "removed":
      return "Removing";
    case "moved_in":
      return `Moved from ${scene.moved_from || "?"}`;
    case "moved_out":
      return "Moved away";
    default:
      return null;
  }
}

/** Scenes that will be in the chapter: neither removed nor moved away. */
export function keptSceneCount(chapter: OutlinePreviewChapter): number {
  return chapter.scenes.filter((s) => s.change !== "removed" && s.change !== "moved_out").length;
}
