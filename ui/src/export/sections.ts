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

/** The pages that only ever open a book. */
const OPENS_BOOK = new Set(["foreword", "preface", "dedication", "prologue", "epigraph"]);

/**
 * Whether page i of the front-matter chapter prints after the chapters: a back-matter type, or an
 * Author's Note that follows the book's first page with no page that opens a book after it (import
 * keeps the manuscript's front text first and adds what followed its last chapter after it).
 */
export function printsAtBack(pages: ExportScene[], i: number): boolean {
  const type = pages[i]!.scene_type;
  if (isBackMatter(type)) return true;
  if (type !== "author_note" || i === 0) return false;
  return !pages.slice(i + 1).some((page) => OPENS_BOOK.has(page.scene_type));
}

export function orderExportSections(chapters: ExportChapter[]): ExportSection[] {
  const front = chapters.find((c) => c.chapter_type === "front_matter");
  const scenes = front?.scenes ?? [];
  const pages = (back: boolean): ExportSection[] =>
    scenes
      .filter((s, i) => printsAtBack(scenes, i) === back && s.html.trim() !== "")
      .map((scene) => ({ kind: "page", scene }));
  const regular: ExportSection[] = chapters
    .filter((c) => c.chapter_type !== "front_matter")
    .map((chapter) => ({ kind: "chapter", chapter }));
  return [...pages(false), ...regular, ...pages(true)];
}

/** Elements whose content no reader shows; the core's scene reader leaves out the same. */
export const NON_PROSE_ELEMENTS = [
  "head",
  "iframe",
  "math",
  "object",
  "script",
  "style",
  "svg",
  "title",
  "template",
  "noscript",
];

/** A scene's HTML as the body of an inert document, its non-prose elements left out with their content. */
export function proseBody(html: string): HTMLElement {
  // An inert document: nothing in the scene loads or runs while it is read.
  // The scene is a fragment of a body, as the core reads it, so an element
  // that starts it is never taken for a part of the page's head.
  const body = new DOMParser().parseFromString(`<body>${html}`, "text/html").body;
  body.querySelectorAll(NON_PROSE_ELEMENTS.join(",")).forEach((element) => element.remove());
  return body;
}

/** Whether a scene shows any text: tags, blanks, empty paragraphs and non-prose content are none. */
export function sceneHasText(html: string): boolean {
  if (html.trim() === "") return false;
  return (proseBody(html).textContent ?? "").trim() !== "";
}

/** The scenes of a chapter that show text: a scene break stands only between two of them. */
export const scenesWithText = (chapter: ExportChapter): ExportScene[] =>
  chapter.scenes.filter((scene) => sceneHasText(scene.html));

/** A file name without the characters file systems refuse; never empty. */
export function sanitizeFileName(text: string): string {
  const cleaned = text.replace(/[/\\:*?"<>|]/g, "_").trim();
  return cleaned === "" ? "Untitled" : cleaned;
}
