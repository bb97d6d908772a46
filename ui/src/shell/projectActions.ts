// Project actions shared by the menu, the operating system's open requests,
// the navigation and the welcome page.
import { saveFileDialog } from "../platform";
import { useProjectStore } from "../store/projectStore";
import type { RecentProject } from "../store/types";
import { useNavigationStore } from "./navigationStore";
import { resetProjectViews } from "./projectViews";
import { closeAllReferenceWindows } from "./referenceWindows";
import { safeFileName } from "./safeFileName";
import { isOpenInAnotherWindow } from "./projectQuery";

export const PROJECT_FILTER = { name: "Tolvan Project", extensions: ["tolvan"] };

// Leaving a project and opening one take turns: an open asked for while the
// last project is still closing waits for the close to end, so the close's
// last steps (clearing the views, showing the welcome page) never undo it.
let lastTurn: Promise<void> = Promise.resolve();
export function inTurn<T>(step: () => Promise<T>): Promise<T> {
  const run = lastTurn.then(step);
  lastTurn = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

/**
 * Closes the window's project and forgets everything the views held of it;
 * false when it stays open (its save was refused and the writer is asked).
 */
export async function closeActiveProject(): Promise<boolean> {
  if (useProjectStore.getState().activeProject && !(await useProjectStore.getState().closeProject()))
    return false;
  resetProjectViews();
  await closeAllReferenceWindows();
  return true;
}

/** Opens a project file in this window unless another window has it. */
export async function openProjectFileHere(path: string): Promise<void> {
  if (await isOpenInAnotherWindow(null, path)) return;
  await inTurn(async () => {
    if (!(await closeActiveProject())) return;
    const navigation = useNavigationStore.getState();
    try {
      await useProjectStore.getState().openProjectFromFile(path);
      navigation.setPage("workspace");
    } catch {
      // The store keeps the sentence for the welcome page.
      navigation.setPage("welcome");
    }
  });
}

/**
 * Opens a recent project in this window unless another window has it;
 * `onMissing` hears of an entry whose project file is gone.
 */
export async function openRecentHere(
  entry: RecentProject,
  onMissing: (entry: RecentProject) => void,
): Promise<void> {
  if (await isOpenInAnotherWindow(entry.project_id, entry.tolvan_file_path)) return;
  await inTurn(async () => {
    const state = useProjectStore.getState();
    if (entry.tolvan_file_path && state.missingProjectIds.includes(entry.project_id)) {
      onMissing(entry);
      return;
    }
    const navigation = useNavigationStore.getState();
    if (entry.tolvan_file_path) {
      try {
        await state.openProjectFromFile(entry.tolvan_file_path);
        navigation.setPage("workspace");
      } catch {
        // The banner shows the sentence.
      }
      return;
    }
    await state.restoreProject(entry);
    navigation.setPage("workspace");
  });
}

export function askProjectSavePath(projectName: string, suffix = ""): Promise<string | null> {
  return saveFileDialog({
    filters: [PROJECT_FILTER],
    defaultPath: `${safeFileName(projectName)}${suffix}.tolvan`,
  });
}

/** Binds a project that has no file yet to one the user picks. */
export async function saveActiveProjectAs(): Promise<void> {
  const store = useProjectStore.getState();
  const project = store.activeProject;
  if (!project) return;
  await store.runBeforeSave();
  const path = await askProjectSavePath(project.name);
  if (path) await store.saveProjectAs(path);
}
