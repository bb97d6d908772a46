// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import {
  buildChapterDocument,
  cutScene,
  documentSceneIds,
  noteIdsInHtml,
  sceneIdsMatch,
  splitDocumentByScene,
} from "./chapterDocument";
import { breakHtml, makeEditor, posOf } from "./testEditor";
import { makeScene } from "../../test/manuscriptFixtures";

const scene = (id: string, sort_order: number, scene_type = "") =>
  makeScene(id, "c", sort_order, { event_position: "", scene_type, manuscript_path: `${id}.html` });

describe("buildChapterDocument", () => {
  it.each([
    ["one regular scene has no break", [scene("a", 0)], false, ["<p>A</p>"], "<p>A</p>"],
    [
      "regular scenes are numbered from 1",
      [scene("a", 0), scene("b", 1)],
      false,
      ["<p>A</p>", ""],
      breakHtml("a", "Scene 1") + "<p>A</p>" + breakHtml("b", "Scene 2") + "<p></p>",
    ],
    [
      "front matter takes page labels, Book Page for others",
      [scene("a", 0, "dedication"), scene("b", 1, "map")],
      true,
      ["<p><br></p>", "<p>B</p>"],
      breakHtml("a", "Dedication").replace('"none"', '"dedication"') +
        "<p></p>" +
        breakHtml("b", "Book Page").replace('"none"', '"map"') +
        "<p>B</p>",
    ],
    ["nothing gives one empty paragraph", [], false, [], "<p></p>"],
  ])("%s", (_name, scenes, frontMatter, texts, expected) => {
    const contents = new Map(scenes.map((s, i) => [s.id, texts[i]]));
    expect(buildChapterDocument(scenes, contents, frontMatter)).toBe(expected);
  });
});

describe("splitDocumentByScene", () => {
  it("gives every scene back its own text", () => {
    const scenes = [scene("a", 0), scene("b", 1), scene("c", 2)];
    const texts = ["<p>One <strong>bold</strong></p>", "<p>Two</p><p>more</p>", "<p></p>"];
    const html = buildChapterDocument(scenes, new Map(scenes.map((s, i) => [s.id, texts[i]])), false);
    const editor = makeEditor(html);
    const parts = splitDocumentByScene(editor.state.doc, editor.schema, "a");
    expect([...parts.entries()]).toEqual([
      ["a", texts[0]],
      ["b", texts[1]],
      ["c", texts[2]],
    ]);
  });

  it("keeps text typed above the first break in the first scene", () => {
    const editor = makeEditor("<p>Typed</p>" + breakHtml("a") + "<p>One</p>" + breakHtml("b") + "<p>Two</p>");
    const parts = splitDocumentByScene(editor.state.doc, editor.schema, "a");
    expect(parts.get("a")).toBe("<p>Typed</p><p>One</p>");
    expect(parts.get("b")).toBe("<p>Two</p>");
  });

  it("drops markup outside the editor's schema", () => {
    const editor = makeEditor('<p>Hi <a href="x">there</a><img src="y"></p><script>x</script>');
    expect(splitDocumentByScene(editor.state.doc, editor.schema, "a").get("a")).toBe("<p>Hi there</p>");
  });
});

describe("scene id check", () => {
  it.each([
    ["same scenes", ["a", "a", "b"], ["a", "b"], true],
    ["single scene without break", ["a"], ["a"], true],
    ["a scene of another chapter", ["a", "a", "x"], ["a", "b"], false],
    ["a scene missing", ["a", "a"], ["a", "b"], false],
    ["a break twice", ["a", "a", "b", "b"], ["a", "b"], false],
  ])("%s", (_name, documentIds, chapterIds, expected) => {
    expect(sceneIdsMatch(documentIds, chapterIds)).toBe(expected);
  });

  it("reads the ids from the document", () => {
    const editor = makeEditor(breakHtml("a") + "<p>1</p>" + breakHtml("b") + "<p>2</p>");
    expect(documentSceneIds(editor.state.doc, "a")).toEqual(["a", "a", "b"]);
  });
});

describe("cutScene", () => {
  it("cuts at the cursor and drops empty paragraphs at the cut", () => {
    const editor = makeEditor("<p>First half</p><p></p><p></p><p>Second half</p>");
    const cut = posOf(editor, "Second") - 1;
    const [before, after] = cutScene(editor.state.doc, editor.schema, 0, editor.state.doc.content.size, [
      cut - 4,
    ]);
    expect(before).toBe("<p>First half</p>");
    expect(after).toBe("<p>Second half</p>");
  });

  it("cuts inside a paragraph around a selection", () => {
    const editor = makeEditor("<p>Keep this. Move this. And this.</p>");
    const a = posOf(editor, "Move");
    const b = posOf(editor, "And");
    const parts = cutScene(editor.state.doc, editor.schema, 0, editor.state.doc.content.size, [a, b]);
    expect(parts).toEqual(["<p>Keep this. </p>", "<p>Move this. </p>", "<p>And this.</p>"]);
  });
});

it("noteIdsInHtml finds every anchor", () => {
  const ids = noteIdsInHtml(
    '<p><span data-note-id="n1">a</span> <span data-note-color="red" data-note-id="n2">b</span></p>',
  );
  expect([...ids]).toEqual(["n1", "n2"]);
});
