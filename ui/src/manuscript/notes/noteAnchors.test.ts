// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { insertNoteAnchor, removeNoteAnchor, renderReaderHighlights } from "./noteAnchors";
import type { ReaderNote } from "./types";

const note = (id: string, anchor_text: string, color = "blue"): ReaderNote => ({
  id,
  scene_id: "s",
  note_type: "general",
  color,
  content: "",
  anchor_text,
  anchor_offset: 0,
  anchor_length: anchor_text.length,
});

describe("insertNoteAnchor", () => {
  it.each([
    [
      "first occurrence, text kept around it",
      "<p>one two one</p>",
      "one",
      "red",
      '<p><span data-note-id="n" data-note-color="red">one</span> two one</p>',
    ],
    [
      "no colour attribute without a colour",
      "<p>a b</p>",
      "b",
      undefined,
      '<p>a <span data-note-id="n">b</span></p>',
    ],
    [
      "across a change of formatting: unchanged",
      "<p>a <strong>b</strong> c</p>",
      "a b",
      "red",
      "<p>a <strong>b</strong> c</p>",
    ],
    ["empty anchor text: unchanged", "<p>a</p>", "", "red", "<p>a</p>"],
    ["case matters", "<p>Word</p>", "word", "red", "<p>Word</p>"],
  ])("%s", (_name, html, text, color, expected) => {
    expect(insertNoteAnchor(html, text, "n", color)).toBe(expected);
  });

  it("nests a second note on the same words inside the first", () => {
    const once = insertNoteAnchor("<p>same words</p>", "same", "n1");
    expect(insertNoteAnchor(once, "same", "n2")).toBe(
      '<p><span data-note-id="n1"><span data-note-id="n2">same</span></span> words</p>',
    );
  });
});

describe("removeNoteAnchor", () => {
  it("keeps the words, drops formatting inside and joins the text", () => {
    const html = '<p>a <span data-note-id="n">b <em>c</em></span> d</p>';
    const out = removeNoteAnchor(html, "n");
    expect(out).toBe("<p>a b c d</p>");
    const root = document.createElement("div");
    root.innerHTML = out;
    expect(root.firstChild!.childNodes.length).toBe(1);
  });

  it("leaves HTML without the anchor unchanged", () => {
    expect(removeNoteAnchor('<p><span data-note-id="x">a</span></p>', "n")).toBe(
      '<p><span data-note-id="x">a</span></p>',
    );
  });
});

describe("renderReaderHighlights", () => {
  it("turns anchors into marks, finds lost anchors for display and reports orphans", () => {
    const html =
      '<p><span data-note-id="a">kept</span> lost <strong>cross</strong>ed <span data-note-id="z">z</span></p>';
    const out = renderReaderHighlights(html, [
      note("a", "kept"),
      note("b", "lost", "pink"),
      note("c", "crossed"),
    ]);
    expect(out.html).toContain('<mark data-note-id="a" class="reader-highlight"');
    expect(out.html).toContain("rgba(96, 165, 250, 0.35)");
    expect(out.html).toContain(
      '<mark data-note-id="b" class="reader-highlight" style="background-color: rgba(250, 204, 21, 0.35)',
    );
    expect(out.html).toContain('<span data-note-id="z">z</span>');
    expect([...out.orphaned]).toEqual(["c"]);
    expect(out.anchorTexts.get("a")).toBe("kept");
  });

  it("returns the HTML unchanged without notes", () => {
    expect(renderReaderHighlights("<p>x</p>", []).html).toBe("<p>x</p>");
  });
});
