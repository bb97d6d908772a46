// What each application menu item and each file handed over by the
// operating system does in this window.
import { useEffect } from "react";
import { createWindow, listen } from "../platform";
import { useProjectStore } from "../store/projectStore";
import { useSettingsStore } from "../settings/settingsStore";
import { commands } from "./commands";
import { useExportStore } from "../export/exportStore";
import { type PendingAction, useNavigationStore } from "./navigationStore";
import { usePreferencesStore } from "./preferencesStore";
import {
  PROJECT_FILTER,
  askProjectSavePath,
  closeActiveProject,
  inTurn,
  openProjectFileHere,
  saveActiveProjectAs,
} from "./projectActions";
import { THEME_BACKGROUND } from "./theme";
import { useUpdateStore } from "./updater/updateStore";
import { openFileDialog } from "../platform";
import { keepTypingAhead, takeTypedAhead } from "./typedAhead";

export const SNAPSHOT_CREATE = "snapshot-create";
export const WORKSPACE_SEARCH_OPEN = "workspace-search-open";

export function sendPageEvent(name: string): void {
  window.dispatchEvent(new CustomEvent(name));
}

/** Today's date as YYYY-MM-DD in UTC. */
export function utcDate(now = new Date()): string {
  return now.toISOString().slice(0, 10);
}

async function handleOpenedFiles(paths: unknown): Promise<void> {
  if (!Array.isArray(paths) || typeof paths[0] !== "string") return;
  await openProjectFileHere(paths[0]);
}

async function startNew(action: PendingAction): Promise<void> {
  if (action === "new-workspace") keepTypingAhead();
  await inTurn(async () => {
    if (!(await closeActiveProject())) {
      takeTypedAhead();
      return;
    }
    const navigation = useNavigationStore.getState();
    navigation.setPendingAction(action);
    navigation.setPage("welcome");
  });
}

export function openExportDialog(): void {
  void useExportStore.getState().openDialog();
}

const handlers: Record<string, () => Promise<void> | void> = {
  "file-save": async () => {
    const store = useProjectStore.getState();
    const project = store.activeProject;
    if (!project) return;
    if (!project.tolvan_file_path) return saveActiveProjectAs();
    await store.saveAll();
    await store.createSnapshot("Manual save");
  },
  "file-save-as": async () => {
    if (useProjectStore.getState().activeProject) await saveActiveProjectAs();
  },
  "file-export-backup": async () => {
    const project = useProjectStore.getState().activeProject;
    if (!project) return;
    const path = await askProjectSavePath(project.name, `-backup-${utcDate()}`);
    if (path) await useProjectStore.getState().exportBackup(path);
  },
  "file-open": async () => {
    const path = await openFileDialog({ filters: [PROJECT_FILTER] });
    if (path) await openProjectFileHere(path);
  },
  "file-new-workspace": () => startNew("new-workspace"),
  "file-new-from-template": () => startNew("new-from-template"),
  "file-new-from-ai-chat": () => startNew("new-from-ai-chat"),
  "file-create-snapshot": () => {
    if (useProjectStore.getState().activeProject) sendPageEvent(SNAPSHOT_CREATE);
  },
  "file-version-history": () => {
    if (useProjectStore.getState().activeProject) useNavigationStore.getState().setPage("history");
  },
  "export-dialog": openExportDialog,
  "file-new-window": async () => {
    const theme = usePreferencesStore.getState().theme;
    try {
      await createWindow({
        label: `window-${Date.now()}`,
        url: "index.html",
        title: "Tolvan",
        width: 1280,
        height: 800,
        minWidth: 960,
        minHeight: 600,
        titleBarStyle: "transparent",
        theme,
        backgroundColor: THEME_BACKGROUND[theme],
      });
    } catch (error) {
      console.error("Failed to create window:", error);
    }
  },
  "check-for-updates": () => useUpdateStore.getState().checkForUpdates({ silent: false }),
  // The wizard takes the whole window in place of the page: what the page
  // holds unsaved is stored first, as before a save, rather than lost with it.
  "help-setup-wizard": async () => {
    await useProjectStore.getState().runBeforeSave();
    useNavigationStore.getState().setShowSetupWizard(true);
  },
  "help-replay-walkthrough": () => useNavigationStore.getState().setShowWalkthrough(true),
  "help-reset-onboarding": async () => {
    await useProjectStore.getState().runBeforeSave();
    await useSettingsStore.getState().save({ setup_completed: false, walkthrough_completed: false });
    useNavigationStore.getState().setShowSetupWizard(true);
  },
};

export const MENU_EVENTS = Object.keys(handlers);

/** Does what the menu item `name` does, as when it is chosen. */
export function runMenuAction(name: string): Promise<void> {
  return Promise.resolve(handlers[name]?.());
}

/** Routes the menu's events and the files opened from the system, while the root lives. */
export function useMenuEvents(): void {
  useEffect(() => {
    const stops = MENU_EVENTS.map((name) =>
      listen(name, () => {
        runMenuAction(name).catch((error) => console.error(`Menu action ${name} failed:`, error));
      }),
    );
    stops.push(listen<unknown>("file-opened-external", ({ payload }) => void handleOpenedFiles(payload)));
    commands.getOpenedFiles().then(
      (paths) => (paths.length > 0 ? handleOpenedFiles(paths) : undefined),
      () => {},
    );
    return () => stops.forEach((stop) => stop());
  }, []);
}
