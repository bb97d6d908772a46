// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { breakHtml, makeEditor } from "../testEditor";

describe("searchReplace", () => {
  it("finds each case and overlapping matches, never across formatting", () => {
    const editor = makeEditor("<p>The cat. THE end. aaa</p><p>t<strong>he</strong></p>");
    editor.commands.setSearchTerm("the");
    expect(editor.storage.searchReplace.results.length).toBe(2);
    expect(editor.storage.searchReplace.currentIndex).toBe(0);
    editor.commands.setSearchTerm("aa");
    expect(editor.storage.searchReplace.results.length).toBe(2);
    editor.commands.setSearchTerm("zzz");
    expect(editor.storage.searchReplace.currentIndex).toBe(-1);
  });

  it("replaces the current result with nothing and keeps the rest", () => {
    const editor = makeEditor("<p>ab Ab</p>");
    editor.commands.setSearchTerm("ab");
    editor.commands.setReplaceTerm("");
    editor.commands.replaceCurrentResult();
    expect(editor.getText()).toBe(" Ab");
    expect(editor.storage.searchReplace.results.length).toBe(1);
    expect(editor.storage.searchReplace.currentIndex).toBe(0);
  });

  it("replaces everywhere across scenes in one undoable step, keeping the breaks", () => {
    const editor = makeEditor(breakHtml("a") + "<p>red fox</p>" + breakHtml("b") + "<p>Red sky, red sea</p>");
    editor.commands.setSearchTerm("red");
    editor.commands.setReplaceTerm("blue");
    editor.commands.replaceAllResults();
    expect(editor.getText({ blockSeparator: "|" })).toContain("blue fox");
    expect(editor.getHTML()).toContain("<p>blue sky, blue sea</p>");
    expect(editor.storage.searchReplace.results).toEqual([]);
    expect((editor.getHTML().match(/data-scene-break/g) ?? []).length).toBe(2);
    editor.commands.undo();
    expect(editor.getHTML()).toContain("<p>Red sky, red sea</p>");
  });

  it("steps around with wrap and follows edits", () => {
    const editor = makeEditor("<p>x y x</p>");
    editor.commands.setSearchTerm("x");
    editor.commands.nextSearchResult();
    editor.commands.nextSearchResult();
    expect(editor.storage.searchReplace.currentIndex).toBe(0);
    editor.commands.prevSearchResult();
    expect(editor.storage.searchReplace.currentIndex).toBe(1);
    editor.commands.insertContentAt(1, "x");
    expect(editor.storage.searchReplace.results.length).toBe(3);
  });
});
