// Saved scenes wait here to be re-indexed for retrieval: ten minutes after the
// last save, or when the writer moves on to another chapter or book. Scenes
// are kept per project, so each is indexed with the id of the project it
// belongs to, even when the writer has opened another project meanwhile.
import { aiCommands } from "../../shell/commands";
import { useSettingsStore } from "../../settings/settingsStore";

export const INDEX_DELAY_MS = 600_000;

// project id -> scene ids, each once, in the order first added
const queued = new Map<string, Set<string>>();
let queuedProject: string | null = null;
let timer: ReturnType<typeof setTimeout> | undefined;
let running = false;

export function queueSceneForIndex(sceneId: string, projectId: string): void {
  let scenes = queued.get(projectId);
  if (!scenes) {
    scenes = new Set();
    queued.set(projectId, scenes);
  }
  scenes.add(sceneId);
  queuedProject = projectId;
  clearTimeout(timer);
  timer = setTimeout(() => void flushIndexQueue(projectId), INDEX_DELAY_MS);
}

/** Indexes every pending scene, each with its own project's id. */
export async function flushIndexQueue(projectId: string | null = queuedProject): Promise<void> {
  if (!useSettingsStore.getState().settings.auto_index || queued.size === 0 || running || !projectId) return;
  running = true;
  clearTimeout(timer);
  timer = undefined;
  const batches = [...queued].map(([project, scenes]) => [project, [...scenes]] as const);
  queued.clear();
  try {
    for (const [project, ids] of batches) {
      for (const id of ids) {
        try {
          await aiCommands.indexScene(project, id);
        } catch (e) {
          console.warn(`[AutoIndex] Failed to index scene ${id}:`, e);
        }
      }
    }
  } finally {
    running = false;
  }
}

export function queuedScenes(projectId?: string): string[] {
  if (projectId !== undefined) return [...(queued.get(projectId) ?? [])];
  return [...queued.values()].flatMap((scenes) => [...scenes]);
}
