// Puts an AI answer into the review editor as a deletion followed by an
// addition, and reads back what the writer accepts.
import { getHTMLFromFragment, type Editor } from "@tiptap/core";
import { DOMParser as PmDOMParser, Fragment, type Node as PmNode, type Schema } from "@tiptap/pm/model";
import { TextSelection } from "@tiptap/pm/state";
import { parseInert } from "../../shell/inertHtml";
import { SCENE_BREAK_INSERT } from "./extensions/SceneBreak";

function parseFragment(schema: Schema, html: string): Fragment {
  return PmDOMParser.fromSchema(schema).parseSlice(parseInert(html)).content;
}

function markAll(fragment: Fragment, schema: Schema): Fragment {
  const marks = [schema.marks.diffAddition.create(), schema.marks.aiAuthored.create()];
  const mapNode = (node: PmNode): PmNode => {
    if (node.isText) return node.mark(marks.reduce((set, m) => m.addToSet(set), node.marks));
    return node.copy(mapFragment(node.content));
  };
  const mapFragment = (f: Fragment): Fragment => {
    const nodes: PmNode[] = [];
    f.forEach((n) => nodes.push(mapNode(n)));
    return Fragment.fromArray(nodes);
  };
  return mapFragment(fragment);
}

export function applyDiffReview(
  editor: Editor,
  from: number,
  to: number,
  hasSelection: boolean,
  aiHtml: string,
): void {
  const { state } = editor;
  const { doc, schema } = state;
  const size = doc.content.size;
  const added = markAll(parseFragment(schema, aiHtml), schema);
  const tr = state.tr.setMeta(SCENE_BREAK_INSERT, true);
  if (hasSelection && from >= 0 && from < to && to <= size) {
    const deleted = getHTMLFromFragment(doc.content.cut(from, to), schema);
    const $from = doc.resolve(from);
    const $to = doc.resolve(to);
    const start = $from.depth > 0 ? $from.before(1) : from;
    const end = $to.depth > 0 ? $to.after(1) : to;
    const deletion = schema.nodes.diffDeletion.create({ html: deleted });
    tr.replaceWith(start, end, Fragment.from(deletion).append(added));
  } else {
    const at = Math.max(0, Math.min(from, size));
    const $at = doc.resolve(at);
    // An empty paragraph at the cursor is taken over by the answer's blocks.
    if ($at.depth > 0 && $at.parent.isTextblock && $at.parent.content.size === 0)
      tr.replaceWith($at.before(), $at.after(), added);
    else tr.insert(at, added);
    const insertedFrom = tr.mapping.map(at, -1);
    let insertedEnd = tr.mapping.map(at, 1);
    const next = tr.doc.nodeAt(insertedEnd);
    if (next && next.type.name === "paragraph" && next.content.size === 0)
      tr.delete(insertedEnd, insertedEnd + next.nodeSize);
    insertedEnd = Math.min(insertedEnd, tr.doc.content.size);
    tr.addMark(insertedFrom, insertedEnd, schema.marks.diffAddition.create());
    tr.addMark(insertedFrom, insertedEnd, schema.marks.aiAuthored.create());
    tr.setSelection(TextSelection.near(tr.doc.resolve(insertedEnd), -1));
  }
  editor.view.dispatch(tr);
}

export function acceptedReviewHtml(editor: Editor): string {
  const { doc, schema } = editor.state;
  const keep = (node: PmNode): PmNode | null => {
    if (node.type.name === "diffDeletion") return null;
    if (node.isText) return node.mark(node.marks.filter((m) => m.type.name !== "diffAddition"));
    const children: PmNode[] = [];
    node.content.forEach((c) => {
      const kept = keep(c);
      if (kept) children.push(kept);
    });
    return node.copy(Fragment.fromArray(children));
  };
  const top: PmNode[] = [];
  doc.content.forEach((n) => {
    const kept = keep(n);
    if (kept) top.push(kept);
  });
  if (top.length === 0) return "<p></p>";
  return getHTMLFromFragment(Fragment.fromArray(top), schema);
}
