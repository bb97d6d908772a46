// "Apply to Editor": an answer's text handed to the editor's review of an AI
// rewrite, over the passage it was asked about when there was exactly one.
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import type { Editor } from "@tiptap/core";
import { useDiffModeStore } from "../manuscript/editor/diffModeStore";
import { currentEditor, useEditorStore } from "../manuscript/editor/editorStore";
import { useNavigationStore } from "../shell/navigationStore";
import { sanitizeHtml } from "../shell/sanitizeHtml";
import type { PendingSelection } from "./types";

/** Whether the answer reads as a rewrite rather than a question or a list. */
export function looksApplicable(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === "" || trimmed.endsWith("?")) return false;
  const lines = trimmed.split("\n");
  const count = (re: RegExp) => lines.filter((l) => re.test(l)).length;
  return count(/^\s*\d+[.)]\s/) < 3 && count(/^#{1,4}\s/) < 2 && count(/^\s*[-*]\s+\*\*/) < 3;
}

export function canApply(opts: {
  text: string;
  writeAction: boolean | undefined;
  hasProposals: boolean;
  bookLocked: boolean;
}): boolean {
  return !opts.bookLocked && opts.writeAction === true && !opts.hasProposals && looksApplicable(opts.text);
}

/** The answer as editor HTML: Markdown turned into markup, then only what a scene may hold. */
export function answerHtml(text: string): string {
  const html = renderToStaticMarkup(
    createElement(Markdown, { remarkPlugins: [remarkGfm], skipHtml: true }, text),
  );
  return sanitizeHtml(html);
}

/** Document positions of the first occurrence of a passage inside one text block. */
export function findPassage(editor: Editor, passage: string): { from: number; to: number } | null {
  let found: { from: number; to: number } | null = null;
  editor.state.doc.descendants((node, pos) => {
    if (found) return false;
    if (!node.isTextblock) return true;
    const at = node.textContent.indexOf(passage);
    if (at >= 0) found = { from: pos + 1 + at, to: pos + 1 + at + passage.length };
    return false;
  });
  return found;
}

const WAIT_STEP_MS = 100;
const WAIT_MAX_MS = 3000;

async function editorWithContent(): Promise<Editor | null> {
  for (let waited = 0; waited <= WAIT_MAX_MS; waited += WAIT_STEP_MS) {
    const editor = currentEditor();
    if (editor && !editor.isDestroyed && editor.state.doc.textContent.length > 0) return editor;
    await new Promise((r) => setTimeout(r, WAIT_STEP_MS));
  }
  return null;
}

export async function applyToEditor(projectId: string, text: string, selection: PendingSelection | null) {
  const aiHtml = answerHtml(text);
  const editorShown = useNavigationStore.getState().currentPage === "editor" && currentEditor() !== null;
  const otherScene = selection?.sceneId && selection.sceneId !== useEditorStore.getState().activeSceneId;
  if (!editorShown || otherScene) {
    useNavigationStore.getState().setPage("editor");
    if (selection?.sceneId) await useEditorStore.getState().openScene(projectId, selection.sceneId);
  }
  const editor = await editorWithContent();
  if (!editor) return;
  let range: { from: number; to: number } | null = null;
  if (selection) {
    const size = editor.state.doc.content.size;
    const stored =
      selection.to <= size &&
      editor.state.doc.textBetween(selection.from, selection.to, " ") === selection.text;
    range = stored ? { from: selection.from, to: selection.to } : findPassage(editor, selection.text);
  }
  const request = range
    ? { aiHtml, from: range.from, to: range.to, hasSelection: true }
    : { aiHtml, from: editor.state.selection.from, to: editor.state.selection.from, hasSelection: false };
  useDiffModeStore.getState().enterDiffMode(editor.getHTML(), request, "chat");
}
