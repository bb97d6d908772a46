// Scene HTML as it comes from files and the clipboard carries traces of other
// editors: lone line breaks in paragraphs, empty leading headings and
// invisible characters. They are removed before the editor sees the text.
// Every rewrite goes through the browser's own parser, so a tag inside another
// or a ">" in an attribute never moves a word to another element.

export const INVISIBLE_CHARS = /[\u200B\u200C\u200D\u200E\u200F\uFEFF\u00AD\u2060-\u2064\u180E]/g;

const HEADING = /^H[1-6]$/;
const blank = (text: string | null) => (text ?? "").trim() === "";

/** The HTML parsed as the body of a document of its own, where no script runs and nothing loads. */
export function parseSceneHtml(html: string): HTMLElement {
  return new DOMParser().parseFromString(html, "text/html").body;
}

function isLoneBreakParagraph(p: Element): boolean {
  let breaks = 0;
  for (const node of p.childNodes) {
    if (node.nodeType === Node.TEXT_NODE && blank(node.textContent)) continue;
    if (node.nodeName !== "BR") return false;
    breaks++;
  }
  return breaks === 1;
}

const isEmptyHeading = (node: ChildNode) =>
  node instanceof Element &&
  HEADING.test(node.nodeName) &&
  node.children.length === 0 &&
  blank(node.textContent);

/** Cleans the HTML in place. */
export function normalizeSceneBody(body: HTMLElement): void {
  for (const p of body.querySelectorAll("p")) if (isLoneBreakParagraph(p)) p.replaceChildren();
  // Empty headings before the first text, with the white space (and a clipboard's comments) around them.
  const nodes = [...body.childNodes];
  let cut = 0;
  for (const [i, node] of nodes.entries()) {
    if (isEmptyHeading(node)) cut = i + 1;
    else if (node.nodeType === Node.COMMENT_NODE) continue;
    else if (node.nodeType !== Node.TEXT_NODE || !blank(node.textContent)) break;
  }
  nodes.slice(0, cut).forEach((n) => n.remove());
  const walker = body.ownerDocument.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    const value = text.nodeValue ?? "";
    const clean = value.replace(INVISIBLE_CHARS, "");
    if (clean !== value) text.nodeValue = clean;
  }
}

export function normalizeSceneHtml(html: string): string {
  const body = parseSceneHtml(html);
  normalizeSceneBody(body);
  return body.innerHTML;
}
