// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { makeEditor, posOf } from "../testEditor";

let editor: Editor;

const classes = () =>
  [...editor.view.dom.children].map((el) =>
    el.classList.contains("focus-active") ? "active" : el.classList.contains("focus-dimmed") ? "dim" : "-",
  );

describe("focusMode", () => {
  it("keeps one block bright through typing, new blocks, pastes across blocks and moves", () => {
    editor = makeEditor("<p>One</p><p>Two</p><p>Three</p>");
    editor.commands.setTextSelection(posOf(editor, "Two"));
    editor.commands.setFocusMode(true);
    expect(classes()).toEqual(["dim", "active", "dim"]);
    editor.commands.insertContent("x");
    expect(classes()).toEqual(["dim", "active", "dim"]);
    editor.commands.splitBlock();
    expect(classes()).toEqual(["dim", "dim", "active", "dim"]);
    // One change over two blocks that leaves the count as it was.
    editor.commands.insertContentAt(
      { from: posOf(editor, "One"), to: posOf(editor, "Three") + 2 },
      "<p>A</p><p>B</p>",
    );
    expect(classes().filter((c) => c === "active")).toHaveLength(1);
    expect(classes().filter((c) => c === "-")).toHaveLength(0);
    editor.commands.setTextSelection(1);
    expect(classes()[0]).toBe("active");
    editor.commands.setFocusMode(false);
    expect(classes().every((c) => c === "-")).toBe(true);
  });
});
