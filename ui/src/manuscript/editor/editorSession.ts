// What the page does with the live editor: load a chapter into it, save it
// back scene by scene, split scenes and drop scenes whose break is gone.
import { createDocument, type Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { commands, workspaceCommands } from "../../shell/commands";
import type { Scene } from "../types";
import {
  buildChapterDocument,
  cutScene,
  documentSceneIds,
  isLockedStatus,
  sceneIdsMatch,
  splitDocumentByScene,
} from "./chapterDocument";
import { sceneRangeAt, setSceneBreakBypass } from "./extensions/SceneBreak";
import { currentEditor, useEditorStore } from "./editorStore";

export function chapterScenes(chapterId: string | null): Scene[] {
  return useEditorStore
    .getState()
    .scenes.filter((s) => s.chapter_id === chapterId)
    .sort((a, b) => a.sort_order - b.sort_order);
}

export function chapterHtml(chapterId: string | null): string {
  const state = useEditorStore.getState();
  const chapter = state.chapters.find((c) => c.id === chapterId);
  const contents = new Map(state.sceneContents.map((c) => [c.sceneId, c.content]));
  return buildChapterDocument(chapterScenes(chapterId), contents, chapter?.chapter_type === "front_matter");
}

let reloading = false;
export const isReloading = () => reloading;

/** Replaces the whole document without an update event and outside the undo history. */
export function loadDocument(editor: Editor, html: string): void {
  reloading = true;
  setSceneBreakBypass(true);
  try {
    const doc = createDocument(html, editor.schema);
    const tr = editor.state.tr
      .replaceWith(0, editor.state.doc.content.size, doc.content)
      .setMeta("addToHistory", false)
      .setMeta("preventUpdate", true);
    tr.setSelection(TextSelection.atStart(tr.doc));
    editor.view.dispatch(tr);
  } finally {
    setSceneBreakBypass(false);
    reloading = false;
  }
  // Spell checking looks at the new text only when switched off and on again.
  const dom = editor.view.dom;
  dom.setAttribute("spellcheck", "false");
  dom.setAttribute("spellcheck", "true");
}

/** The scene whose break stands last at or before `pos`. */
export function sceneAt(editor: Editor, pos: number, firstSceneId: string | null): string | null {
  let id = firstSceneId;
  let offset = 0;
  editor.state.doc.forEach((node) => {
    if (offset <= pos && node.type.name === "sceneBreak") id = String(node.attrs.sceneId);
    offset += node.nodeSize;
  });
  return id;
}

/** Saves the active chapter after checking that the document holds exactly its scenes. */
export async function saveEditor(projectId: string, editor: Editor | null = currentEditor()): Promise<void> {
  const state = useEditorStore.getState();
  if (!state.hasDirtyEdits || !state.activeChapterId || !editor || isLockedStatus(state.book?.status)) return;
  const scenes = chapterScenes(state.activeChapterId);
  if (scenes.length === 0) return;
  const expected = scenes.map((s) => s.id);
  const found = documentSceneIds(editor.state.doc, expected[0]);
  if (!sceneIdsMatch(found, expected)) {
    console.warn(
      "[Editor] Save aborted: document scene IDs don't match active chapter. Expected:",
      expected,
      "Found:",
      found,
    );
    return;
  }
  await state.saveFromSplit(projectId, splitDocumentByScene(editor.state.doc, editor.schema, expected[0]));
}

/** Scenes of the active chapter whose break has gone from the document are deleted. */
export async function dropGoneScenes(projectId: string, editor: Editor): Promise<boolean> {
  const state = useEditorStore.getState();
  const scenes = chapterScenes(state.activeChapterId);
  if (scenes.length < 2) return false;
  const present = new Set(documentSceneIds(editor.state.doc, scenes[0].id));
  const gone = scenes.slice(1).filter((s) => !present.has(s.id));
  if (gone.length === 0) return false;
  const parts = splitDocumentByScene(editor.state.doc, editor.schema, scenes[0].id);
  state.dropScenes(gone.map((s) => s.id));
  const remaining = scenes.filter((s) => !gone.includes(s));
  await Promise.all(
    remaining.map((s) =>
      commands.writeManuscript(projectId, s.manuscript_path, parts.get(s.id) ?? "<p></p>").then(
        () => state.setSceneContent(s.id, parts.get(s.id) ?? "<p></p>"),
        () => undefined,
      ),
    ),
  );
  for (const s of gone) {
    await workspaceCommands.deleteScene(projectId, s.id, s.chapter_id).catch(() => undefined);
    await commands.deleteManuscript(projectId, s.manuscript_path).catch(() => undefined);
  }
  return true;
}

/** Splits the scene holding the cursor; answers the new active scene or null. */
export async function splitAtCursor(projectId: string, editor: Editor): Promise<string | null> {
  const state = useEditorStore.getState();
  const chapterId = state.activeChapterId;
  const { doc } = editor.state;
  const { from, to, empty } = editor.state.selection;
  if (!chapterId || (from <= 1 && to >= doc.content.size - 1 && !empty)) return null;
  const scenes = chapterScenes(chapterId);
  const sourceId = sceneAt(editor, from, scenes[0]?.id ?? null);
  const source = scenes.find((s) => s.id === sourceId);
  if (!source) return null;
  await saveEditor(projectId, editor);
  const range = sceneRangeAt(doc, from);
  const rest = doc.content.cut(empty ? from : to, range.to);
  const nothingFollows =
    rest.size === 0 ||
    (rest.childCount === 1 && rest.firstChild!.isTextblock && rest.firstChild!.content.size === 0);
  let created: Scene | null;
  if (empty) {
    if (from <= 1) return null;
    if (nothingFollows) created = await state.addSceneAtPosition(projectId, chapterId, source.sort_order + 1);
    else {
      const [before, after] = cutScene(doc, editor.schema, range.from, range.to, [from]);
      created = await state.splitSceneContent(
        projectId,
        chapterId,
        source.sort_order + 1,
        source,
        before,
        after,
      );
    }
  } else if (nothingFollows) {
    const [before, selected] = cutScene(doc, editor.schema, range.from, range.to, [from]);
    created = await state.splitSceneContent(
      projectId,
      chapterId,
      source.sort_order + 1,
      source,
      before,
      selected,
    );
  } else {
    const [before, selected, after] = cutScene(doc, editor.schema, range.from, range.to, [from, to]);
    created = await state.splitSceneAroundSelection(
      projectId,
      chapterId,
      source.sort_order + 1,
      source,
      before,
      selected,
      after,
    );
  }
  return created?.id ?? null;
}

/** Top of the break before the scene (or 0 for the first), for scrolling and the cursor. */
export function breakPosition(editor: Editor, sceneId: string): number | null {
  let found: number | null = null;
  let offset = 0;
  editor.state.doc.forEach((node) => {
    if (found === null && node.type.name === "sceneBreak" && node.attrs.sceneId === sceneId) found = offset;
    offset += node.nodeSize;
  });
  return found;
}
