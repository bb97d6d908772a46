// AI summaries in the editor's context sidebar: one scene's synopsis, and the
// chapter panel's run (the chapter's scene synopses first, all with prose or
// only the missing ones, then the chapter summary).
import type { Scene } from "../manuscript/types";
import { sceneFields, useWorkspaceStore } from "../manuscript/workspaceStore";
import { countOf, nounFor } from "../shell/plural";
import { aiCommands } from "../shell/commands";

export type ChapterRunMode = "summary" | "fill" | "all";

export const EMPTY_ANSWER = "AI returned an empty response";

const withProse = (scenes: Scene[]) => scenes.filter((s) => s.word_count > 0);
export const missingSynopses = (scenes: Scene[]) =>
  withProse(scenes).filter((s) => s.synopsis.trim() === "").length;

/** "Fill missing summary", "Fill missing (1) summary", "Fill missing (3) summaries". */
export function fillLabel(missing: number): string {
  // With none missing the button still names one summary.
  return `Fill missing${missing > 0 ? ` (${missing})` : ""} ${nounFor(Math.max(missing, 1), "summary", "summaries")}`;
}

/** An error's message field when it has one, else its text. */
export const failureMessage = (f: unknown): string =>
  typeof f === "string" ? f : ((f as { message?: unknown })?.message as string) || String(f);

/** The core's answer to a summary request that a cancel ended. */
export const SUMMARY_CANCELLED = "The AI summary was cancelled.";
export const wasCancelled = (failure: unknown): boolean =>
  failureMessage(failure).endsWith(SUMMARY_CANCELLED);

/** Ends every summary request of the project under way; each answers as cancelled. */
export function cancelSummaries(projectId: string): void {
  aiCommands.cancelAiSummary(projectId).catch(() => {});
}

/** A scene's synopsis from the model; a blank answer is a failure. */
export async function generateSceneSynopsis(projectId: string, sceneId: string): Promise<string> {
  const text = await aiCommands.generateAiSummary(projectId, "scene", sceneId);
  if (text.trim() === "") throw new Error(EMPTY_ANSWER);
  return text;
}

/**
 * Stores a scene's new synopsis over the scene's stored record (never a form's
 * unsaved values) and clears its stale flag; the workspace mirrors both into
 * the editor's scene list.
 */
export async function storeSynopsis(projectId: string, scene: Scene, synopsis: string): Promise<void> {
  const ws = useWorkspaceStore.getState();
  const stored = ws.scenes.find((s) => s.id === scene.id) ?? scene;
  if (!(await ws.updateScene(projectId, scene.id, { ...sceneFields(stored), synopsis }))) {
    throw new Error(useWorkspaceStore.getState().error ?? "The synopsis could not be stored");
  }
  await useWorkspaceStore.getState().setSynopsisStale(projectId, scene.id, false);
}

/**
 * Runs one chapter's summaries over its scenes (in reading order);
 * `saveSummary` stores the chapter's text (the panel puts it in its field and
 * saves it under the title it shows). A failed scene is counted and the rest
 * go on. Answers the text to show afterwards, or null.
 */
export async function runChapterSummary(options: {
  projectId: string;
  chapterId: string;
  scenes: Scene[];
  mode: ChapterRunMode;
  onProgress: (text: string) => void;
  saveSummary: (text: string) => Promise<void>;
}): Promise<string | null> {
  const { projectId, chapterId, scenes, mode, onProgress, saveSummary } = options;
  const todo =
    mode === "all"
      ? withProse(scenes)
      : mode === "fill"
        ? withProse(scenes).filter((s) => s.synopsis.trim() === "")
        : [];
  let failed = 0;
  try {
    for (const [i, scene] of todo.entries()) {
      onProgress(`Scene synopses (${i + 1}/${todo.length})…`);
      try {
        await storeSynopsis(projectId, scene, await generateSceneSynopsis(projectId, scene.id));
      } catch (failure) {
        // A cancel ends the whole run, the chapter summary included.
        if (wasCancelled(failure)) return null;
        console.error("Scene synopsis failed:", failure);
        failed++;
      }
    }
    if (todo.length > 0) onProgress("Chapter summary…");
    const text = await aiCommands.generateAiSummary(projectId, "chapter", chapterId);
    if (text.trim() === "") return EMPTY_ANSWER;
    await saveSummary(text);
    return failed > 0 ? `Done (${countOf(failed, "scene")} failed)` : null;
  } catch (failure) {
    return wasCancelled(failure) ? null : failureMessage(failure);
  } finally {
    onProgress("");
  }
}
