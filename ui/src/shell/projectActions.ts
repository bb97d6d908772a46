// Project actions shared by the menu, the operating system's open requests,
// the navigation and the welcome page.
import { saveFileDialog } from "../platform";
import { useProjectStore } from "../store/projectStore";
import { useNavigationStore } from "./navigationStore";
import { resetProjectViews } from "./projectViews";
import { closeAllReferenceWindows } from "./referenceWindows";
import { safeFileName } from "./safeFileName";
import { isOpenInAnotherWindow } from "./projectQuery";

export const PROJECT_FILTER = { name: "Tolvan Project", extensions: ["tolvan"] };

/** Closes the window's project and forgets everything the views held of it. */
export async function closeActiveProject(): Promise<void> {
  if (useProjectStore.getState().activeProject) await useProjectStore.getState().closeProject();
  resetProjectViews();
  await closeAllReferenceWindows();
}

/** Opens a project file in this window unless another window has it. */
export async function openProjectFileHere(path: string): Promise<void> {
  if (await isOpenInAnotherWindow(null, path)) return;
  await closeActiveProject();
  const navigation = useNavigationStore.getState();
  try {
    await useProjectStore.getState().openProjectFromFile(path);
    navigation.setPage("workspace");
  } catch {
    // The store keeps the sentence for the welcome page.
    navigation.setPage("welcome");
  }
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
