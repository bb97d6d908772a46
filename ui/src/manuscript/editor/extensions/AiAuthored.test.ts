// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { makeEditor, posOf } from "../testEditor";

function type(editor: ReturnType<typeof makeEditor>, text: string) {
  const { from, to } = editor.state.selection;
  const view = editor.view;
  const deflt = () => view.state.tr.insertText(text, from, to);
  if (!view.someProp("handleTextInput", (f) => f(view, from, to, text, deflt))) view.dispatch(deflt());
}

describe("aiAuthored", () => {
  it("keeps the mark off text the writer types inside AI-written text", () => {
    const editor = makeEditor('<p><span data-ai-authored="true">machine words</span></p>');
    editor.commands.setTextSelection(posOf(editor, "words"));
    type(editor, "my ");
    expect(editor.getHTML()).toBe(
      '<p><span data-ai-authored="true">machine </span>my <span data-ai-authored="true">words</span></p>',
    );
  });

  it("parses a span that is both an anchor and AI-written", () => {
    const editor = makeEditor('<p><span data-note-id="n" data-ai-authored="yes">both</span></p>');
    const marks = editor.state.doc.firstChild!.firstChild!.marks.map((m) => m.type.name).sort();
    expect(marks).toEqual(["aiAuthored", "noteAnchor"]);
  });
});
