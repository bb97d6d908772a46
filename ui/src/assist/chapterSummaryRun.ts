// The chapter panel's AI run: the chapter's scene synopses first (all with
// prose, or only the missing ones), then the chapter summary.
import type { Scene } from "../manuscript/types";
import { sceneFields, useWorkspaceStore } from "../manuscript/workspaceStore";
import { aiCommands } from "../shell/commands";

export type ChapterRunMode = "summary" | "fill" | "all";

const withProse = (scenes: Scene[]) => scenes.filter((s) => s.word_count > 0);
export const missingSynopses = (scenes: Scene[]) =>
  withProse(scenes).filter((s) => s.synopsis.trim() === "").length;

/** "Fill missing summary", "Fill missing (1) summary", "Fill missing (3) summaries". */
export function fillLabel(missing: number): string {
  return `Fill missing${missing > 0 ? ` (${missing})` : ""} summar${missing > 1 ? "ies" : "y"}`;
}

const message = (f: unknown) =>
  typeof f === "string" ? f : ((f as { message?: string })?.message ?? String(f));

/**
 * Runs one chapter's summaries; `saveSummary` stores the chapter's text (the
 * panel puts it in its field and saves it under the title it shows). Answers
 * the text to show afterwards, or null.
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
  const store = useWorkspaceStore.getState;
  let failed = 0;
  try {
    for (const [i, scene] of todo.entries()) {
      onProgress(`Scene synopses (${i + 1}/${todo.length})…`);
      try {
        const text = await aiCommands.generateAiSummary(projectId, "scene", scene.id);
        if (text.trim() === "") throw new Error("Empty AI response");
        if (!(await store().updateScene(projectId, scene.id, { ...sceneFields(scene), synopsis: text })))
          throw new Error(store().error ?? "not stored");
        await store().setSynopsisStale(projectId, scene.id, false);
      } catch (failure) {
        console.error("Scene synopsis failed:", failure);
        failed++;
      }
    }
    if (todo.length > 0) onProgress("Chapter summary…");
    const text = await aiCommands.generateAiSummary(projectId, "chapter", chapterId);
    if (text.trim() === "") return "AI returned an empty response";
    await saveSummary(text);
    return failed > 0 ? `Done (${failed} scene${failed > 1 ? "s" : ""} failed)` : null;
  } catch (failure) {
    return message(failure);
  } finally {
    onProgress("");
  }
}
