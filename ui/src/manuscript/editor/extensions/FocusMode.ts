// Focus mode dims every block but the one being written.
import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    focusMode: { setFocusMode: (enabled: boolean) => ReturnType };
  }
  interface Storage {
    focusMode: { enabled: boolean };
  }
}

const focusModeKey = new PluginKey<DecorationSet>("focusMode");

export const FocusMode = Extension.create<object, { enabled: boolean }>({
  name: "focusMode",

  addStorage() {
    return { enabled: false };
  },

  addCommands() {
    return {
      setFocusMode:
        (enabled) =>
        ({ tr, dispatch }) => {
          this.storage.enabled = enabled;
          if (dispatch) tr.setMeta(focusModeKey, enabled);
          return true;
        },
    };
  },

  addProseMirrorPlugins() {
    const storage = this.storage;
    return [
      new Plugin<DecorationSet>({
        key: focusModeKey,
        state: {
          init: () => DecorationSet.empty,
          apply(tr, old, _oldState, state) {
            const switched = tr.getMeta(focusModeKey) !== undefined;
            if (!switched && !tr.docChanged && !tr.selectionSet) return old.map(tr.mapping, tr.doc);
            if (!storage.enabled) return DecorationSet.empty;
            const head = state.selection.from;
            const decorations: Decoration[] = [];
            let offset = 0;
            state.doc.forEach((node) => {
              const end = offset + node.nodeSize;
              const active = head >= offset && head <= end;
              decorations.push(
                Decoration.node(offset, end, { class: active ? "focus-active" : "focus-dimmed" }),
              );
              offset = end;
            });
            return DecorationSet.create(state.doc, decorations);
          },
        },
        props: {
          decorations(state) {
            return focusModeKey.getState(state);
          },
        },
      }),
    ];
  },
});
