// Saved scenes wait here to be re-indexed for retrieval: ten minutes after the
// last save, or when the writer moves on to another chapter or book.
import { aiCommands } from "../../shell/commands";
import { useSettingsStore } from "../../settings/settingsStore";

export const INDEX_DELAY_MS = 600_000;

const queued = new Set<string>();
let queuedProject: string | null = null;
let timer: ReturnType<typeof setTimeout> | undefined;
let running = false;

export function queueSceneForIndex(sceneId: string, projectId: string): void {
  queued.add(sceneId);
  queuedProject = projectId;
  clearTimeout(timer);
  timer = setTimeout(() => void flushIndexQueue(projectId), INDEX_DELAY_MS);
}

export async function flushIndexQueue(projectId: string | null = queuedProject): Promise<void> {
  if (!useSettingsStore.getState().settings.auto_index || queued.size === 0 || running || !projectId) return;
  running = true;
  clearTimeout(timer);
  const ids = [...queued];
  queued.clear();
  try {
    for (const id of ids) {
      try {
        await aiCommands.indexScene(projectId, id);
      } catch (e) {
        console.error("[AutoIndex] Failed to index scene " + id, e);
      }
    }
  } finally {
    running = false;
  }
}

export function queuedScenes(): string[] {
  return [...queued];
}
