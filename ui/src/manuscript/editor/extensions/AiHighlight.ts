// A passing highlight over a passage that was just rewritten; it fades after
// 2.5 s, counted again whenever an edit moves it.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    aiHighlight: { highlightRange: (from: number, to: number) => ReturnType };
  }
}

export const HIGHLIGHT_MS = 2500;

type Range = { from: number; to: number } | null;
const aiHighlightKey = new PluginKey<Range>("aiHighlight");

export const AiHighlight = Extension.create({
  name: "aiHighlight",

  addCommands() {
    return {
      highlightRange:
        (from, to) =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(aiHighlightKey, { from, to: Math.min(to, tr.doc.content.size) });
          return true;
        },
    };
  },

  addProseMirrorPlugins() {
    return [
      new Plugin<Range>({
        key: aiHighlightKey,
        state: {
          init: () => null,
          apply(tr, old) {
            const meta = tr.getMeta(aiHighlightKey) as Range | "clear" | undefined;
            if (meta === "clear") return null;
            if (meta) return meta.from < meta.to ? meta : null;
            if (!old || !tr.docChanged) return old;
            const from = tr.mapping.map(old.from, 1);
            const to = tr.mapping.map(old.to, -1);
            return from < to ? { from, to } : null;
          },
        },
        props: {
          decorations(state) {
            const range = aiHighlightKey.getState(state);
            if (!range) return null;
            return DecorationSet.create(state.doc, [
              Decoration.inline(range.from, range.to, { class: "ai-highlight" }),
            ]);
          },
        },
        view() {
          let timer: ReturnType<typeof setTimeout> | undefined;
          return {
            update(view, prevState) {
              const now = aiHighlightKey.getState(view.state);
              if (now === aiHighlightKey.getState(prevState)) return;
              clearTimeout(timer);
              if (!now) return;
              timer = setTimeout(() => {
                if (!view.isDestroyed) view.dispatch(view.state.tr.setMeta(aiHighlightKey, "clear"));
              }, HIGHLIGHT_MS);
            },
            destroy() {
              clearTimeout(timer);
            },
          };
        },
      }),
    ];
  },
});
