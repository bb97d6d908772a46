// AI summaries of the scene and its chapter, stored as the panel asks.
import { aiCommands } from "../../../shell/commands";
import type { Chapter, Scene } from "../../types";
import { bySortOrder } from "../../workspace/rules";
import { sceneFields, useWorkspaceStore } from "../../workspaceStore";
import { useEditorStore } from "../editorStore";

export const EMPTY_ANSWER = "AI returned an empty response";
export type ChapterMode = "chapter" | "missing" | "all";

export const failureMessage = (f: unknown): string =>
  typeof f === "string" ? f : ((f as { message?: unknown })?.message as string) || String(f);

/** The chapter's scenes that have prose, and of those the ones without a synopsis. */
export function chapterCandidates(chapterId: string, scenes: readonly Scene[]) {
  const withProse = scenes.filter((s) => s.chapter_id === chapterId && s.word_count > 0).sort(bySortOrder);
  return { withProse, missing: withProse.filter((s) => s.synopsis.trim() === "") };
}

/** Writes a scene's new synopsis, with the stale flag cleared in both stores. */
export async function storeSynopsis(projectId: string, scene: Scene, synopsis: string): Promise<void> {
  const ws = useWorkspaceStore.getState();
  const stored = ws.scenes.find((s) => s.id === scene.id) ?? scene;
  if (!(await ws.updateScene(projectId, scene.id, { ...sceneFields(stored), synopsis }))) {
    throw new Error("The synopsis could not be stored");
  }
  await ws.setSynopsisStale(projectId, scene.id, false);
}

/** Generates a synopsis; a blank answer is a failure. */
export async function generateSceneSynopsis(projectId: string, sceneId: string): Promise<string> {
  const text = await aiCommands.generateAiSummary(projectId, "scene", sceneId);
  if (text.trim() === "") throw new Error(EMPTY_ANSWER);
  return text;
}

/**
 * Scene synopses first (as the mode asks; a failed scene is counted and the
 * rest go on), then the chapter summary. Answers the summary and the count of
 * failed scenes; rejects when the chapter summary cannot be had.
 */
export async function generateChapter(
  projectId: string,
  chapter: Chapter,
  title: string,
  mode: ChapterMode,
  progress: (text: string) => void,
): Promise<{ summary: string; failed: number }> {
  const { withProse, missing } = chapterCandidates(chapter.id, useWorkspaceStore.getState().scenes);
  const taken = mode === "all" ? withProse : mode === "missing" ? missing : [];
  let failed = 0;
  for (const [i, scene] of taken.entries()) {
    progress(`Scene synopses (${i + 1}/${taken.length})…`);
    try {
      await storeSynopsis(projectId, scene, await generateSceneSynopsis(projectId, scene.id));
    } catch {
      failed += 1;
    }
  }
  if (taken.length > 0) progress("Chapter summary…");
  const summary = await aiCommands.generateAiSummary(projectId, "chapter", chapter.id);
  if (summary.trim() === "") throw new Error(EMPTY_ANSWER);
  await useEditorStore.getState().updateChapter(projectId, chapter.id, title, summary);
  return { summary, failed };
}

export const failedScenesText = (failed: number) => `Done (${failed} scene${failed > 1 ? "s" : ""} failed)`;
