// Scene breaks divide a chapter document into its scenes. They exist only in
// the editor and cannot be typed, deleted or cut away: the guard below refuses
// every ordinary transaction that would lose one.
import { Node, mergeAttributes } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, TextSelection, type Transaction } from "@tiptap/pm/state";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    sceneBreak: {
      insertSceneBreak: (sceneId: string, label: string) => ReturnType;
    };
  }
}

export const SCENE_BREAK_INSERT = "sceneBreakInsert";
export const sceneBreakGuardKey = new PluginKey("sceneBreakGuard");

let bypass = false;

/** On only while the page replaces the whole document. */
export function setSceneBreakBypass(on: boolean): void {
  bypass = on;
}

function breakCounts(doc: PmNode): Map<string, number> {
  const counts = new Map<string, number>();
  doc.forEach((node) => {
    if (node.type.name !== "sceneBreak") return;
    const key = String(node.attrs.sceneId);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  });
  return counts;
}

function isHistoryStep(tr: Transaction): boolean {
  return tr.getMeta("addToHistory") === false || tr.getMeta("history$") !== undefined;
}

/** Whether a document change may pass the guard. */
export function sceneBreakGuardAllows(tr: Transaction, before: PmNode): boolean {
  if (!tr.docChanged || tr.getMeta(SCENE_BREAK_INSERT)) return true;
  const old = breakCounts(before);
  if (old.size === 0) return true;
  const now = breakCounts(tr.doc);
  let lost = false;
  for (const [id, count] of old) if ((now.get(id) ?? 0) < count) lost = true;
  if (!lost) return true;
  if (now.size === 0) return bypass;
  return isHistoryStep(tr);
}

/** From just after the break before `pos` to just before the next one (or the end). */
export function sceneRangeAt(doc: PmNode, pos: number): { from: number; to: number } {
  let from = 0;
  let to = doc.content.size;
  let offset = 0;
  let found = false;
  doc.forEach((node) => {
    if (found) return;
    const end = offset + node.nodeSize;
    if (node.type.name === "sceneBreak") {
      if (end <= pos) from = end;
      else {
        to = offset;
        found = true;
      }
    }
    offset = end;
  });
  return { from, to };
}

export const SceneBreak = Node.create({
  name: "sceneBreak",
  group: "block",
  atom: true,
  selectable: false,
  draggable: false,

  addAttributes() {
    return {
      sceneId: {
        default: null,
        parseHTML: (el) => el.getAttribute("data-scene-id"),
        renderHTML: (attrs) => ({ "data-scene-id": attrs.sceneId }),
      },
      label: {
        default: "Scene",
        parseHTML: (el) => el.getAttribute("data-label") ?? "Scene",
        renderHTML: (attrs) => ({ "data-label": attrs.label }),
      },
      sceneType: {
        default: "none",
        parseHTML: (el) => el.getAttribute("data-scene-type") || "none",
        renderHTML: (attrs) => ({ "data-scene-type": attrs.sceneType }),
      },
    };
  },

  parseHTML() {
    return [{ tag: "div[data-scene-break]" }];
  },

  renderHTML({ node, HTMLAttributes }) {
    const type = String(node.attrs.sceneType);
    const className =
      "editor-break editor-break--scene" + (type !== "none" ? ` editor-break--type-${type}` : "");
    return [
      "div",
      mergeAttributes(HTMLAttributes, { "data-scene-break": "", class: className, contenteditable: "false" }),
      ["span", { class: "editor-break__line" }],
      ["span", { class: "editor-break__label" }, String(node.attrs.label)],
      ["span", { class: "editor-break__line" }],
    ];
  },

  addCommands() {
    return {
      insertSceneBreak:
        (sceneId, label) =>
        ({ tr, state, dispatch }) => {
          const node = state.schema.nodes.sceneBreak.create({ sceneId, label });
          const $from = state.selection.$from;
          const at = $from.depth === 0 ? $from.pos : $from.after(1);
          if (dispatch) tr.insert(at, node).setMeta(SCENE_BREAK_INSERT, true);
          return true;
        },
    };
  },

  addKeyboardShortcuts() {
    return {
      "Mod-a": ({ editor }) => {
        const { doc } = editor.state;
        let hasBreak = false;
        doc.forEach((n) => {
          if (n.type.name === "sceneBreak") hasBreak = true;
        });
        if (!hasBreak) return false;
        const range = sceneRangeAt(doc, editor.state.selection.from);
        const start = TextSelection.near(doc.resolve(range.from), 1);
        const end = TextSelection.near(doc.resolve(range.to), -1);
        editor.view.dispatch(
          editor.state.tr.setSelection(TextSelection.create(doc, start.from, Math.max(start.from, end.to))),
        );
        return true;
      },
      Enter: ({ editor }) => {
        const { selection, schema } = editor.state;
        if (!selection.empty) return false;
        const $pos = selection.$from;
        const after = $pos.depth === 0 ? $pos.nodeAfter : null;
        if (after?.type.name !== "sceneBreak") return false;
        const tr = editor.state.tr.insert($pos.pos, schema.nodes.paragraph.create());
        tr.setSelection(TextSelection.create(tr.doc, $pos.pos + 1));
        editor.view.dispatch(tr);
        return true;
      },
    };
  },

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: sceneBreakGuardKey,
        filterTransaction: (tr, state) => sceneBreakGuardAllows(tr, state.doc),
      }),
    ];
  },
});
