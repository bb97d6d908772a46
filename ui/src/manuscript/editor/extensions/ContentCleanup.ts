// Pasted text arrives without other editors' traces, note anchors or AI marks:
// those belong to the passage they were made for, not to its copies.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { INVISIBLE_CHARS, normalizeSceneHtml } from "../normalizeSceneHtml";

const MARKED_SPAN = /<span\b[^>]*\bdata-(?:note-id|ai-authored)\b[^>]*>([\s\S]*?)<\/span>/gi;

export function cleanPastedHtml(html: string): string {
  return normalizeSceneHtml(html).replace(MARKED_SPAN, "$1");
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
