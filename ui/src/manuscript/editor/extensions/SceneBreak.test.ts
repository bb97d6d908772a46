// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { breakHtml, makeEditor, posOf, press } from "../testEditor";
import { sceneRangeAt, setSceneBreakBypass } from "./SceneBreak";

const CHAPTER =
  breakHtml("a", "Scene 1") +
  "<p>Alpha</p>" +
  breakHtml("b", "Scene 2") +
  "<p>Beta</p>" +
  breakHtml("c", "Scene 3") +
  "<p>Gamma</p>";

const breaks = (html: string) => (html.match(/data-scene-break/g) ?? []).length;

afterEach(() => setSceneBreakBypass(false));

describe("sceneBreak", () => {
  it("renders and parses its attributes", () => {
    const editor = makeEditor(breakHtml("x", "Prologue").replace('"none"', '"prologue"') + "<p>t</p>");
    const html = editor.getHTML();
    expect(html).toContain('data-scene-id="x"');
    expect(html).toContain('data-label="Prologue"');
    expect(html).toContain('class="editor-break editor-break--scene editor-break--type-prologue"');
    expect(html).toContain('contenteditable="false"');
  });

  it("survives backspace at the start of a scene and deleting across scenes", () => {
    const editor = makeEditor(CHAPTER);
    const start = posOf(editor, "Beta");
    editor.commands.setTextSelection(start);
    editor.commands.joinBackward();
    editor.commands.deleteRange({ from: posOf(editor, "Alpha"), to: posOf(editor, "Gamma") });
    expect(breaks(editor.getHTML())).toBe(3);
    editor.commands.setContent("<p>all gone</p>");
    expect(breaks(editor.getHTML())).toBe(3);
  });

  it("lets the page replace the whole document while the bypass is on", () => {
    const editor = makeEditor(CHAPTER);
    setSceneBreakBypass(true);
    editor.commands.setContent("<p>other chapter</p>");
    setSceneBreakBypass(false);
    expect(editor.getHTML()).toBe("<p>other chapter</p>");
  });

  it("lets undo take back a break it inserted and keeps typed text across breaks undoable", () => {
    const editor = makeEditor(CHAPTER);
    editor.commands.setTextSelection(posOf(editor, "Gamma") + 5);
    editor.commands.insertSceneBreak("d", "Scene 4");
    expect(breaks(editor.getHTML())).toBe(4);
    editor.commands.undo();
    expect(breaks(editor.getHTML())).toBe(3);

    editor.commands.insertContentAt(posOf(editor, "Alpha"), "One ");
    editor.commands.insertContentAt(posOf(editor, "Beta"), "Two ");
    editor.commands.undo();
    editor.commands.undo();
    expect(editor.getText()).not.toMatch(/One|Two/);
    expect(breaks(editor.getHTML())).toBe(3);
  });

  it("limits select-all to the scene holding the cursor", () => {
    const editor = makeEditor(CHAPTER);
    editor.commands.setTextSelection(posOf(editor, "Beta") + 2);
    const range = sceneRangeAt(editor.state.doc, editor.state.selection.from);
    expect(editor.state.doc.textBetween(range.from, range.to)).toBe("Beta");
    press(editor, "a", { ctrlKey: true });
    const { from, to } = editor.state.selection;
    expect(editor.state.doc.textBetween(from, to)).toBe("Beta");
  });

  it("keeps the ordinary select-all without breaks", () => {
    const editor = makeEditor("<p>One</p><p>Two</p>");
    press(editor, "a", { ctrlKey: true });
    const { from, to } = editor.state.selection;
    expect(editor.state.doc.textBetween(from, to, " ")).toBe("One Two");
  });
});
