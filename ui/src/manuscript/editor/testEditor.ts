// A headless editor over the main extension set, for the unit tests.
import { Editor } from "@tiptap/core";
import { afterEach } from "vitest";
import { mainEditorExtensions, reviewEditorExtensions } from "./editorExtensions";
import { setSceneBreakBypass } from "./extensions/SceneBreak";

// Editors left alive keep DOM observers whose timers would fire after the test
// file's DOM is gone.
const live: Editor[] = [];
afterEach(() => {
  for (const editor of live.splice(0)) editor.destroy();
});

export function makeEditor(html: string, review = false): Editor {
  setSceneBreakBypass(true);
  try {
    const editor = new Editor({
      extensions: review ? reviewEditorExtensions() : mainEditorExtensions(),
      content: html,
    });
    live.push(editor);
    return editor;
  } finally {
    setSceneBreakBypass(false);
  }
}

export const breakHtml = (id: string, label = "Scene") =>
  `<div data-scene-break="" data-scene-id="${id}" data-label="${label}" data-scene-type="none"></div>`;

/** Position just inside the first text node that starts with `text`. */
export function posOf(editor: Editor, text: string): number {
  let found = -1;
  editor.state.doc.descendants((node, pos) => {
    if (found === -1 && node.isText && node.text!.includes(text)) found = pos + node.text!.indexOf(text);
    return found === -1;
  });
  if (found === -1) throw new Error(`"${text}" not in the document`);
  return found;
}

/** Sends a key press through the editor's key handlers, as the browser would. */
export function press(editor: Editor, key: string, init: KeyboardEventInit = {}): boolean {
  const event = new KeyboardEvent("keydown", { key, ...init });
  return editor.view.someProp("handleKeyDown", (f) => f(editor.view, event)) ?? false;
}
