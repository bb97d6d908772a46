// Scene HTML as it comes from files and the clipboard carries traces of other
// editors: lone line breaks in paragraphs, empty leading headings and
// invisible characters. They are removed before the editor sees the text.

export const INVISIBLE_CHARS = /[\u200B\u200C\u200D\u200E\u200F\uFEFF\u00AD\u2060-\u2064\u180E]/g;

const LONE_BREAK_PARAGRAPH = /<p>\s*<br\s*\/?>\s*<\/p>/gi;
const LEADING_EMPTY_HEADINGS = /^(\s*<h[1-6]>\s*<\/h[1-6]>)+/i;

export function normalizeSceneHtml(html: string): string {
  return html
    .replace(LONE_BREAK_PARAGRAPH, "<p></p>")
    .replace(LEADING_EMPTY_HEADINGS, "")
    .replace(INVISIBLE_CHARS, "");
}
