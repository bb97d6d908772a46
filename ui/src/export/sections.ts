// The order of a book's sections, as the core orders them for PDF and EPUB.
import type { ExportChapter, ExportScene } from "./types";

export type ExportSection =
  { kind: "page"; scene: ExportScene } | { kind: "chapter"; chapter: ExportChapter };

const BACK_MATTER = new Set([
  "epilogue",
  "acknowledgements",
  "afterword",
  "appendix",
  "glossary",
  "about_author",
]);

export const isBackMatter = (sceneType: string) => BACK_MATTER.has(sceneType);

export function orderExportSections(chapters: ExportChapter[]): ExportSection[] {
  const front = chapters.find((c) => c.chapter_type === "front_matter");
  const pages = (back: boolean): ExportSection[] =>
    (front?.scenes ?? [])
      .filter((s) => isBackMatter(s.scene_type) === back && s.html.trim() !== "")
      .map((scene) => ({ kind: "page", scene }));
  const regular: ExportSection[] = chapters
    .filter((c) => c.chapter_type !== "front_matter")
    .map((chapter) => ({ kind: "chapter", chapter }));
  return [...pages(false), ...regular, ...pages(true)];
}

/** Whether a scene shows any text: tags, blanks and empty paragraphs are none. */
export function sceneHasText(html: string): boolean {
  if (html.trim() === "") return false;
  // An inert document: nothing in the scene loads or runs while it is read.
  const text = new DOMParser().parseFromString(html, "text/html").body.textContent ?? "";
  return text.trim() !== "";
}

/** The scenes of a chapter that show text: a scene break stands only between two of them. */
export const scenesWithText = (chapter: ExportChapter): ExportScene[] =>
  chapter.scenes.filter((scene) => sceneHasText(scene.html));

/** A file name without the characters file systems refuse; never empty. */
export function sanitizeFileName(text: string): string {
  const cleaned = text.replace(/[/\\:*?"<>|]/g, "_").trim();
  return cleaned === "" ? "Untitled" : cleaned;
}
