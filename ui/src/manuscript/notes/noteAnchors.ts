// Reader notes are tied to their passage by a span in the scene's HTML. These
// helpers add and remove that span and turn anchors into highlights for the
// reader. All work in an inert document; nothing here touches the page, and the
// scene's HTML never reaches an element of the page.
import { inertDocument, parseInert as parse } from "../../shell/inertHtml";
import { noteColor } from "./noteColors";
import type { ReaderNote } from "./types";

function textNodes(root: Node): Text[] {
  const walker = inertDocument().createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text);
  return nodes;
}

/** Wraps the first occurrence of `text` that stands within one text node; the wrapper or null. */
function wrapFirst(root: HTMLElement, text: string, make: () => HTMLElement): HTMLElement | null {
  if (!text) return null;
  for (const node of textNodes(root)) {
    const at = node.data.indexOf(text);
    if (at === -1) continue;
    const match = node.splitText(at);
    match.splitText(text.length);
    const wrapper = make();
    match.replaceWith(wrapper);
    wrapper.appendChild(match);
    return wrapper;
  }
  return null;
}

export function insertNoteAnchor(html: string, anchorText: string, noteId: string, color?: string): string {
  const root = parse(html);
  const span = wrapFirst(root, anchorText, () => {
    const el = inertDocument().createElement("span");
    el.setAttribute("data-note-id", noteId);
    if (color) el.setAttribute("data-note-color", color);
    return el;
  });
  return span ? root.innerHTML : html;
}

export function removeNoteAnchor(html: string, noteId: string): string {
  const root = parse(html);
  const span = [...root.querySelectorAll("span[data-note-id]")].find(
    (el) => el.getAttribute("data-note-id") === noteId,
  );
  if (!span) return html;
  const parent = span.parentNode!;
  span.replaceWith(inertDocument().createTextNode(span.textContent ?? ""));
  parent.normalize();
  return root.innerHTML;
}

export type ReaderHighlights = { html: string; orphaned: Set<string>; anchorTexts: Map<string, string> };

function highlight(noteId: string, color: string): HTMLElement {
  const mark = inertDocument().createElement("mark");
  const c = noteColor(color);
  mark.setAttribute("data-note-id", noteId);
  mark.className = "reader-highlight";
  mark.style.backgroundColor = c.reader;
  mark.style.borderBottom = `2px solid ${c.solid}`;
  return mark;
}

/** `html` must already be sanitised: the marks made here are the only markup added. */
export function renderReaderHighlights(html: string, notes: ReaderNote[]): ReaderHighlights {
  const orphaned = new Set<string>();
  const anchorTexts = new Map<string, string>();
  if (notes.length === 0) return { html, orphaned, anchorTexts };
  const root = parse(html);
  const byId = new Map(notes.map((n) => [n.id, n]));
  for (const span of [...root.querySelectorAll("span[data-note-id]")]) {
    const note = byId.get(span.getAttribute("data-note-id") ?? "");
    if (!note) continue;
    const mark = highlight(note.id, note.color);
    mark.append(...span.childNodes);
    span.replaceWith(mark);
    anchorTexts.set(note.id, mark.textContent ?? "");
  }
  for (const note of notes) {
    if (!note.anchor_text || anchorTexts.has(note.id)) continue;
    const mark = wrapFirst(root, note.anchor_text, () => highlight(note.id, note.color));
    if (mark) anchorTexts.set(note.id, mark.textContent ?? "");
    else orphaned.add(note.id);
  }
  return { html: root.innerHTML, orphaned, anchorTexts };
}

/** The editor panel's view: current anchor text per note, and the orphaned ones. */
export function anchorsInHtml(html: string, notes: ReaderNote[]): Omit<ReaderHighlights, "html"> {
  const root = parse(html);
  const anchorTexts = new Map<string, string>();
  const orphaned = new Set<string>();
  for (const note of notes) {
    const spans = [...root.querySelectorAll("span[data-note-id]")].filter(
      (el) => el.getAttribute("data-note-id") === note.id,
    );
    if (spans.length > 0) anchorTexts.set(note.id, spans.map((s) => s.textContent ?? "").join(""));
    else if (note.anchor_text) orphaned.add(note.id);
  }
  return { anchorTexts, orphaned };
}
