// Pasted text arrives without other editors' traces, note anchors or AI marks:
// those belong to the passage they were made for, not to its copies.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { INVISIBLE_CHARS, normalizeSceneBody, parseSceneHtml } from "../normalizeSceneHtml";

const MARKED_SPAN = "span[data-note-id], span[data-ai-authored]";

export function cleanPastedHtml(html: string): string {
  const body = parseSceneHtml(html);
  normalizeSceneBody(body);
  // Each marked span gives way to its own children, in place: the words stay
  // where they stood, inside whatever other element held them.
  for (const span of body.querySelectorAll(MARKED_SPAN)) span.replaceWith(...span.childNodes);
  return body.innerHTML;
}

export function cleanPastedText(text: string): string {
  return text.replace(INVISIBLE_CHARS, "");
}

export const ContentCleanup = Extension.create({
  name: "contentCleanup",

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("contentCleanup"),
        props: {
          transformPastedHTML: cleanPastedHtml,
          transformPastedText: cleanPastedText,
        },
      }),
    ];
  },
});
