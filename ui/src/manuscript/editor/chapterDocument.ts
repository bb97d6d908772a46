// A chapter is edited as one document: each scene follows a scene break, and
// on save the document is cut back into its scenes.
import { getHTMLFromFragment } from "@tiptap/core";
import { Fragment, type Node as PmNode, type Schema } from "@tiptap/pm/model";
import type { Scene } from "../types";
import { normalizeSceneHtml } from "./normalizeSceneHtml";

export const EMPTY_DOC = "<p></p>";

/** Labels of the front-matter page types. */
export const PAGE_TYPE_LABELS: Record<string, string> = {
  foreword: "Foreword",
  preface: "Preface",
  dedication: "Dedication",
  prologue: "Prologue",
  epilogue: "Epilogue",
  author_note: "Author's Note",
  epigraph: "Epigraph",
  acknowledgements: "Acknowledgements",
};

export function pageTypeLabel(sceneType: string): string {
  return PAGE_TYPE_LABELS[sceneType] ?? "Book Page";
}

export function isLockedStatus(status: string | null | undefined): boolean {
  return status === "final" || status === "published";
}

export function noteIdsInHtml(html: string): Set<string> {
  const ids = new Set<string>();
  for (const m of html.matchAll(/data-note-id="([^"]*)"/g)) ids.add(m[1]);
  return ids;
}

function escapeAttr(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
}

function breakHtml(scene: Scene, label: string): string {
  return (
    `<div data-scene-break="" data-scene-id="${escapeAttr(scene.id)}" data-label="${escapeAttr(label)}"` +
    ` data-scene-type="${escapeAttr(scene.scene_type || "none")}"></div>`
  );
}

/** `scenes` in `sort_order`; `contents` maps scene id to stored HTML. */
export function buildChapterDocument(
  scenes: Scene[],
  contents: Map<string, string>,
  frontMatter: boolean,
): string {
  const parts: string[] = [];
  scenes.forEach((scene, index) => {
    if (frontMatter) parts.push(breakHtml(scene, pageTypeLabel(scene.scene_type)));
    else if (scenes.length > 1) parts.push(breakHtml(scene, `Scene ${index + 1}`));
    parts.push(normalizeSceneHtml(contents.get(scene.id) ?? "") || EMPTY_DOC);
  });
  return parts.join("") || EMPTY_DOC;
}

function serialise(nodes: PmNode[], schema: Schema): string {
  if (nodes.length === 0) return EMPTY_DOC;
  return getHTMLFromFragment(Fragment.fromArray(nodes), schema);
}

/** The scene ids standing in the document: the first scene, then every break's. */
export function documentSceneIds(doc: PmNode, firstSceneId: string): string[] {
  const ids = [firstSceneId];
  doc.forEach((node) => {
    if (node.type.name === "sceneBreak") ids.push(String(node.attrs.sceneId));
  });
  return ids;
}

/** The document holds each of the chapter's scenes exactly once (the first may also open with its own break). */
export function sceneIdsMatch(documentIds: string[], chapterIds: string[]): boolean {
  const ids = [...documentIds];
  if (ids.length > 1 && ids[1] === ids[0]) ids.splice(1, 1);
  if (ids.length !== chapterIds.length) return false;
  const wanted = new Set(chapterIds);
  return new Set(ids).size === ids.length && ids.every((id) => wanted.has(id));
}

export function splitDocumentByScene(doc: PmNode, schema: Schema, firstSceneId: string): Map<string, string> {
  const result = new Map<string, string>();
  let current = firstSceneId;
  let group: PmNode[] = [];
  doc.forEach((node) => {
    if (node.type.name !== "sceneBreak") {
      group.push(node);
      return;
    }
    const id = String(node.attrs.sceneId);
    // The first scene's own break, after text typed above it, continues that scene.
    if (id === current) return;
    result.set(current, serialise(group, schema));
    current = id;
    group = [];
  });
  result.set(current, serialise(group, schema));
  return result;
}

/** Whether a node holds nothing a writer could see. */
export function isEmptyBlock(node: PmNode): boolean {
  return node.type.name === "paragraph" && node.content.size === 0;
}

/**
 * Cuts the scene between `from` and `to` (top-level positions) at the given
 * positions, dropping empty paragraphs at the cut edges; each part keeps at
 * least one node.
 */
export function cutScene(doc: PmNode, schema: Schema, from: number, to: number, cuts: number[]): string[] {
  const bounds = [from, ...cuts, to];
  const parts: string[] = [];
  for (let i = 0; i + 1 < bounds.length; i++) {
    const nodes: PmNode[] = [];
    doc.content.cut(bounds[i], bounds[i + 1]).forEach((n) => nodes.push(n));
    const cutAfter = i + 1 < bounds.length - 1;
    const cutBefore = i > 0;
    while (cutAfter && nodes.length > 1 && isEmptyBlock(nodes[nodes.length - 1])) nodes.pop();
    while (cutBefore && nodes.length > 1 && isEmptyBlock(nodes[0])) nodes.shift();
    parts.push(serialise(nodes, schema));
  }
  return parts;
}
