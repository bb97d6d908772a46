// One project per window: before a window opens a project it asks the
// others, and a window that has it answers and is brought to the front.
import { emit, focusWindow, listen, windowLabel } from "../platform";
import type { ProjectInfo } from "../store/types";

export const PROJECT_QUERY = "tolvan://project-query";
export const PROJECT_FOUND = "tolvan://project-found";
export const PROJECT_QUERY_TIMEOUT_MS = 150;

export type ProjectQuery = { projectId: string | null; filePath: string | null; requester: string };

/**
 * True when another window has the project open; that window is focused
 * (unless `bringToFront` is false, where this window explains) and the caller stops.
 */
export function isOpenInAnotherWindow(
  projectId: string | null,
  filePath: string | null,
  { bringToFront = true } = {},
): Promise<boolean> {
  const own = windowLabel();
  return new Promise((resolve) => {
    let settled = false;
    const finish = (found: boolean) => {
      if (settled) return;
      settled = true;
      stop();
      clearTimeout(timer);
      resolve(found);
    };
    const stop = listen<{ windowLabel: string }>(PROJECT_FOUND, ({ payload }) => {
      if (!payload || payload.windowLabel === own) return;
      if (bringToFront)
        focusWindow(payload.windowLabel).catch((e) => console.error("Failed to focus window:", e));
      finish(true);
    });
    const timer = setTimeout(() => finish(false), PROJECT_QUERY_TIMEOUT_MS);
    emit(PROJECT_QUERY, { projectId, filePath, requester: own } satisfies ProjectQuery);
  });
}

export function holdsProject(project: ProjectInfo | null, query: ProjectQuery): boolean {
  if (!project) return false;
  return (
    (query.projectId !== null && query.projectId === project.project_id) ||
    (query.filePath !== null && query.filePath === project.tolvan_file_path)
  );
}

/** Answers the other windows' queries while this window runs. */
export function answerProjectQueries(active: () => ProjectInfo | null): () => void {
  const own = windowLabel();
  return listen<ProjectQuery>(PROJECT_QUERY, ({ payload }) => {
    if (!payload || payload.requester === own) return;
    if (holdsProject(active(), payload)) emit(PROJECT_FOUND, { windowLabel: own });
  });
}
