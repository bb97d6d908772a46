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

/**
 * Whether a page of the front-matter chapter prints after the chapters: a back-matter type, or a
 * page the import marked as the manuscript's end matter.
 */
export const printsAtBack = (page: ExportScene): boolean =>
  isBackMatter(page.scene_type) || page.end_matter === true;

export function orderExportSections(chapters: ExportChapter[]): ExportSection[] {
  const front = chapters.find((c) => c.chapter_type === "front_matter");
  const scenes = front?.scenes ?? [];
  const pages = (back: boolean): ExportSection[] =>
    scenes
      .filter((s) => printsAtBack(s) === back && s.html.trim() !== "")
      .map((scene) => ({ kind: "page", scene }));
  const regular: ExportSection[] = chapters
    .filter((c) => c.chapter_type !== "front_matter")
    .map((chapter) => ({ kind: "chapter", chapter }));
  return [...pages(false), ...regular, ...pages(true)];
}

/**
 * Elements whose content no reader shows: embedded content (media, canvas,
 * image maps) holds only a fallback, and form content's text is a form's, not
 * the story's; the core's scene reader leaves out the same
 * (src/manuscript/scene_html.hpp), and so does a CDATA section.
 */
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
  "xmp",
  "audio",
  "video",
  "canvas",
  "map",
  "area",
  "button",
  "textarea",
  "select",
  "option",
  "optgroup",
  "datalist",
  "fieldset",
  "legend",
  "output",
  "meter",
  "progress",
  "plaintext",
];

/**
 * The non-prose elements whose content HTML reads as raw text: one opened
 * without an end tag takes the rest of the scene with it (plaintext takes it
 * even with one). Any other non-prose element left open loses its start tag
 * alone, so it cannot take the rest.
 */
export const RAW_TEXT_ELEMENTS = ["script", "style", "xmp", "textarea", "title", "iframe", "plaintext"];

/** "plaintext": no longer name is a non-prose element. */
const LONGEST_NON_PROSE_NAME = 9;

const EMPTY_COMMENT = "<!---->";

/**
 * The scene's HTML with what the core's reader settles before parsing settled
 * the same way: a CDATA section left out to its "]]>" (or, never closed, to
 * the next ">"), and non-prose elements left open treated by the rule above.
 * An empty comment in their place keeps the text on either side apart.
 */
export function settleNonProse(html: string): string {
  // Lowered A to Z only, so every offset stays an offset into the scene.
  const lower = html.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());
  const startTag = /<([a-z0-9]+)(?=[ \t\n\v\f\r/>]|$)/y;
  let out = "";
  let from = 0;
  for (let at = lower.indexOf("<"); at !== -1; at = lower.indexOf("<", Math.max(at + 1, from))) {
    if (lower.startsWith("<![cdata[", at)) {
      const close = lower.indexOf("]]>", at);
      const bogusEnd = lower.indexOf(">", at);
      out += html.slice(from, at) + EMPTY_COMMENT;
      from = close !== -1 ? close + 3 : bogusEnd !== -1 ? bogusEnd + 1 : html.length;
      continue;
    }
    startTag.lastIndex = at;
    const name = startTag.exec(lower)?.[1];
    if (!name || name.length > LONGEST_NON_PROSE_NAME || !NON_PROSE_ELEMENTS.includes(name)) continue;
    if (lower.indexOf(`</${name}`, at) !== -1) continue;
    out += html.slice(from, at) + EMPTY_COMMENT;
    const close = lower.indexOf(">", at);
    from = close === -1 || RAW_TEXT_ELEMENTS.includes(name) ? html.length : close + 1;
  }
  return out + html.slice(from);
}

/** A scene's HTML as the body of an inert document, its non-prose elements left out with their content. */
export function proseBody(html: string): HTMLElement {
  // An inert document: nothing in the scene loads or runs while it is read.
  // The scene is a fragment of a body, as the core reads it, so an element
  // that starts it is never taken for a part of the page's head.
  const body = new DOMParser().parseFromString(`<body>${settleNonProse(html)}`, "text/html").body;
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
