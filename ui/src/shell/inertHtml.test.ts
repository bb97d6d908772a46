// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  anchorsInHtml,
  insertNoteAnchor,
  removeNoteAnchor,
  renderReaderHighlights,
} from "../manuscript/notes/noteAnchors";
import type { ReaderNote } from "../manuscript/notes/types";
import { plainTextOf } from "../store/history/wordDiff";

const HOSTILE = [
  `<img src="x" onerror="window.__ran = 1">Storm at sea`,
  `<p>Storm <svg onload="window.__ran = 1"></svg>at sea</p>`,
  `<p onclick="window.__ran = 1">Storm at sea</p>`,
  `<span data-note-id="n1" onmouseover="window.__ran = 1">Storm</span> at sea`,
  `<details open ontoggle="window.__ran = 1"><summary>Storm at sea</summary></details>`,
  `<p>Storm</p><video><source onerror="window.__ran = 1"></video><p>at sea</p>`,
  `<math><mtext><table><mglyph><style><img src=x onerror="window.__ran = 1">Storm at sea`,
  `<p>Storm <body onload="window.__ran = 1">at sea</p>`,
];

const note: ReaderNote = {
  id: "n1",
  scene_id: "s",
  note_type: "general",
  color: "blue",
  content: "",
  anchor_text: "Storm",
  anchor_offset: 0,
  anchor_length: 5,
};

const PATHS: [string, (html: string) => unknown][] = [
  ["insertNoteAnchor", (html) => insertNoteAnchor(html, "Storm", "n2", "green")],
  ["removeNoteAnchor", (html) => removeNoteAnchor(html, "n1")],
  ["renderReaderHighlights", (html) => renderReaderHighlights(html, [note])],
  ["anchorsInHtml", (html) => anchorsInHtml(html, [note])],
  ["plainTextOf", (html) => plainTextOf(html)],
];

const innerHtml = Object.getOwnPropertyDescriptor(Element.prototype, "innerHTML")!;
let htmlIntoPage: string[] = [];
let created: Element[] = [];

function handlerAttributes(root: Element): string[] {
  return [root, ...root.querySelectorAll("*")].flatMap((el) =>
    [...el.attributes]
      .filter((a) => a.name.toLowerCase().startsWith("on"))
      .map((a) => `${el.tagName}.${a.name}`),
  );
}

beforeEach(() => {
  htmlIntoPage = [];
  created = [];
  // Every fragment of HTML given to an element of the page, and every element the page makes.
  Object.defineProperty(Element.prototype, "innerHTML", {
    configurable: true,
    get: innerHtml.get,
    set(this: Element, value: string) {
      if (this.ownerDocument === document) htmlIntoPage.push(value);
      innerHtml.set!.call(this, value);
    },
  });
  const make = document.createElement.bind(document);
  vi.spyOn(document, "createElement").mockImplementation(((tag: string, options?: ElementCreationOptions) => {
    const el = make(tag, options);
    created.push(el);
    return el;
  }) as typeof document.createElement);
});

afterEach(() => {
  Object.defineProperty(Element.prototype, "innerHTML", innerHtml);
  vi.restoreAllMocks();
});

describe("scene HTML is parsed inertly", () => {
  const cases = PATHS.flatMap(([name, run]) => HOSTILE.map((html) => [name, html, run] as const));
  it.each(cases)("%s keeps %s away from the page", (_name, html, run) => {
    run(html);
    expect(htmlIntoPage).toEqual([]);
    for (const el of created) expect(handlerAttributes(el)).toEqual([]);
    expect(handlerAttributes(document.documentElement)).toEqual([]);
  });

  it("still finds, wraps and reads the passage", () => {
    const html = HOSTILE[3];
    expect(anchorsInHtml(html, [note]).anchorTexts.get("n1")).toBe("Storm");
    expect(renderReaderHighlights(html, [note]).html).toContain('<mark data-note-id="n1"');
    expect(insertNoteAnchor("<p>Storm at sea</p>", "at sea", "n2")).toBe(
      '<p>Storm <span data-note-id="n2">at sea</span></p>',
    );
    expect(plainTextOf(HOSTILE[2])).toBe("Storm at sea");
  });
});
