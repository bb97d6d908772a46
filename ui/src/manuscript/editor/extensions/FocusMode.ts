// Focus mode dims every block but the one being written.
import { Extension } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    focusMode: { setFocusMode: (enabled: boolean) => ReturnType };
  }
  interface Storage {
    focusMode: { enabled: boolean };
  }
}

type FocusState = { set: DecorationSet; index: number; count: number };
const focusModeKey = new PluginKey<FocusState>("focusMode");

/** Whether the transaction is one change inside the top-level block holding `pos`. */
function insideBlock(tr: Transaction, doc: PmNode, pos: number): boolean {
  if (tr.steps.length !== 1) return false;
  const $pos = doc.resolve(pos);
  if ($pos.depth === 0) return false;
  const start = $pos.before(1);
  const end = start + $pos.node(1).nodeSize;
  let inside = true;
  tr.steps[0]!.getMap().forEach((from, to) => {
    if (from <= start || to >= end) inside = false;
  });
  return inside;
}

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
    /** Start of the top-level block holding `pos`, and the number of blocks. */
    const activeBlock = (doc: PmNode, pos: number) => {
      const index = doc.resolve(Math.min(pos, doc.content.size)).index(0);
      return { index: Math.min(index, doc.childCount - 1), count: doc.childCount };
    };
    const build = (doc: PmNode, active: number) => {
      const decorations: Decoration[] = [];
      let offset = 0;
      doc.forEach((node, _o, i) => {
        const end = offset + node.nodeSize;
        decorations.push(
          Decoration.node(offset, end, { class: i === active ? "focus-active" : "focus-dimmed" }),
        );
        offset = end;
      });
      return DecorationSet.create(doc, decorations);
    };
    return [
      new Plugin<FocusState>({
        key: focusModeKey,
        state: {
          init: () => ({ set: DecorationSet.empty, index: -1, count: 0 }),
          apply(tr, old, oldState, state) {
            const switched = tr.getMeta(focusModeKey) !== undefined;
            if (!storage.enabled)
              return old.index === -1 ? old : { set: DecorationSet.empty, index: -1, count: 0 };
            if (!switched && !tr.docChanged && !tr.selectionSet) return old;
            const { index, count } = activeBlock(state.doc, state.selection.from);
            // Typing inside the same block only moves the decorations along.
            if (!switched && index === old.index && count === old.count) {
              if (!tr.docChanged) return old;
              if (insideBlock(tr, oldState.doc, oldState.selection.from))
                return { ...old, set: old.set.map(tr.mapping, tr.doc) };
            }
            return { set: build(state.doc, index), index, count };
          },
        },
        props: {
          decorations(state) {
            return focusModeKey.getState(state)?.set;
          },
        },
      }),
    ];
  },
});
