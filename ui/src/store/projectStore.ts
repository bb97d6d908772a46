// The project open in this window and every project-level action on it.
import { create } from "zustand";
import { refreshMenuBar } from "../platform";
import { commands, templateCommands } from "../shell/commands";
import { isFileChangedElsewhere, isOpenInAnotherProgram, projectErrorSentence } from "./projectErrors";
import type { OpeningNotes, ProjectInfo, RecentProject, SyncState } from "./types";

export const ARCHIVE_SAVE_DELAY_MS = 60_000;
export const AUTO_SNAPSHOT_INTERVAL_MS = 600_000;

type BeforeSaveHook = () => Promise<void>;

type ProjectState = {
  activeProject: ProjectInfo | null;
  recentProjects: RecentProject[];
  missingProjectIds: string[];
  pendingMissingProject: RecentProject | null;
  isLoading: boolean;
  error: string | null;
  syncConflict: boolean;
  /** How the project file stands to this folder's last sync, told by the conflict dialog; null until known. */
  syncState: SyncState | null;
  /** The last save into the project file was refused: nothing may say "Saved" until one writes. */
  fileNotWritten: boolean;
  /** Where "Save Mine as a Copy" put the writer's version, and the file it left, until dismissed. */
  savedCopy: { path: string; left: string | null } | null;
  /** What the last opening in this window has to tell the writer, until dismissed. */
  openingNotes: OpeningNotes | null;
  _beforeSaveHook: BeforeSaveHook | null;

  loadRecentProjects: () => Promise<void>;
  restoreProject: (entry: RecentProject) => Promise<void>;
  openMissingProject: (entry: RecentProject) => Promise<void>;
  createProject: (name: string) => Promise<ProjectInfo>;
  createProjectFromTemplate: (name: string, templateId: string) => Promise<ProjectInfo>;
  openProjectFromFile: (path: string) => Promise<ProjectInfo>;
  /** Makes a project that another flow created (an import) the window's. */
  adoptProject: (project: ProjectInfo) => Promise<void>;
  saveProject: () => Promise<void>;
  saveProjectAs: (path: string) => Promise<ProjectInfo | null>;
  saveAll: () => Promise<void>;
  /** False when the project stays open: its save was refused (the writer is asked what to do). */
  closeProject: () => Promise<boolean>;
  renameProject: (newName: string) => Promise<void>;
  /** `unsaved`: the writer's choice for changes the project file lacks. */
  deleteProject: (projectId: string, unsaved?: "save" | "discard") => Promise<void>;
  removeRecent: (projectId: string) => Promise<void>;
  registerBeforeSave: (hook: BeforeSaveHook | null) => void;
  runBeforeSave: () => Promise<void>;
  scheduleArchiveSave: () => void;
  cancelArchiveSave: () => void;
  createSnapshot: (message: string) => Promise<void>;
  scheduleAutoSnapshot: () => void;
  cancelAutoSnapshot: () => void;
  reloadFromArchive: () => Promise<void>;
  /** The writer's choice in the conflict: their version written over the file. */
  overwriteWithMine: () => Promise<void>;
  /** The writer's choice in the conflict: their version saved as a new file, which this window then edits. */
  saveMineAsCopy: (path: string) => Promise<void>;
  exportBackup: (path: string) => Promise<void>;
  dismissSyncConflict: () => void;
  dismissSavedCopy: () => void;
  dismissOpeningNotes: () => void;
  setPendingMissingProject: (entry: RecentProject | null) => void;
  setError: (error: string | null) => void;
  clearError: () => void;
};

/** The active-project record of a project reopened from its working directory. */
export function projectFromRecent(entry: RecentProject): ProjectInfo {
  return {
    project_id: entry.project_id,
    name: entry.name,
    working_directory: entry.working_directory,
    tolvan_file_path: entry.tolvan_file_path ?? null,
    schema_version: 1,
    app_version: "",
    created: entry.last_opened,
    last_modified: entry.last_opened,
  };
}

/** The notes of an opening's answer, or null when it has nothing to tell. */
export function openingNotesOf(answer: OpeningNotes | null | undefined): OpeningNotes | null {
  if (!answer) return null;
  const notes: OpeningNotes = {};
  if (answer.set_aside && answer.set_aside.count > 0) notes.set_aside = answer.set_aside;
  if (answer.kept_aside) {
    notes.kept_aside = answer.kept_aside;
    if (answer.kept_aside_reason) notes.kept_aside_reason = answer.kept_aside_reason;
    if (answer.kept_aside_summary) notes.kept_aside_summary = answer.kept_aside_summary;
  }
  return notes.set_aside || notes.kept_aside ? notes : null;
}

// The page reloads after "Reload Newer Version"; what the reload kept aside
// is told once the project is back, so it waits in the session's storage.
const RELOAD_NOTES_KEY = "tolvan-reload-notes";

function stashReloadNotes(projectId: string, notes: OpeningNotes | null): void {
  try {
    if (notes) sessionStorage.setItem(RELOAD_NOTES_KEY, JSON.stringify({ projectId, notes }));
  } catch {
    // Without storage the reload's notes are only lost, never wrong.
  }
}

/** The notes a reload left for `projectId`, taken once. */
export function takeReloadNotes(projectId: string): OpeningNotes | null {
  try {
    const text = sessionStorage.getItem(RELOAD_NOTES_KEY);
    if (!text) return null;
    sessionStorage.removeItem(RELOAD_NOTES_KEY);
    const stashed = JSON.parse(text) as { projectId: string; notes: OpeningNotes };
    return stashed.projectId === projectId ? openingNotesOf(stashed.notes) : null;
  } catch {
    return null;
  }
}

function mergedNotes(a: OpeningNotes | null, b: OpeningNotes | null): OpeningNotes | null {
  return a && b ? { ...a, ...b } : (a ?? b);
}

// One of each per window, outside the state: only their firing matters.
let archiveTimer: ReturnType<typeof setTimeout> | null = null;
let snapshotTimer: ReturnType<typeof setTimeout> | null = null;
// Counts the writer's answers to the conflict that change the file or the
// project (reload, overwrite, copy): a conflict the core reported before one
// of them is stale, and must not ask again over what the answer brought up.
let conflictAnswers = 0;

async function setProjectMenu(enabled: boolean): Promise<void> {
  try {
    await commands.setProjectMenuEnabled(enabled);
  } catch {
    // The menu only mirrors the window's state; a failure changes nothing else.
  }
  refreshMenuBar();
}

export const useProjectStore = create<ProjectState>()((set, get) => {
  const activeId = () => get().activeProject?.project_id ?? null;

  // The file was not written: the writer is asked what to do, told what
  // happened to the file as the core's line of saves has it.
  const conflict = async (asked = conflictAnswers) => {
    if (asked !== conflictAnswers) return;
    set({ fileNotWritten: true });
    const id = activeId();
    let syncState: SyncState | null = null;
    try {
      if (id) syncState = await commands.getSyncState(id);
    } catch {
      // The dialog then speaks of a change elsewhere without naming it.
    }
    if (activeId() === id && asked === conflictAnswers) set({ syncConflict: true, syncState });
  };

  // A save the core refused because the file changed elsewhere asks the
  // writer what to do; any other failure is shown as a sentence.
  const fail = async (failure: unknown) => {
    if (isFileChangedElsewhere(failure)) await conflict();
    else set({ error: projectErrorSentence(failure) });
  };

  // Every save into the bound file: refused over a file changed elsewhere.
  const saveIntoFile = async (projectId: string, overwrite = false): Promise<boolean> => {
    try {
      await commands.saveProject(projectId, overwrite);
    } catch (failure) {
      // Whatever the reason, the file does not hold this save.
      set({ fileNotWritten: true });
      await fail(failure);
      return false;
    }
    set({ fileNotWritten: false });
    return true;
  };

  // Creating and opening share their bookkeeping; the failure goes on to the caller.
  const becomeActive = async (run: () => Promise<ProjectInfo>): Promise<ProjectInfo> => {
    set({ isLoading: true, error: null });
    let project: ProjectInfo;
    try {
      project = await run();
    } catch (failure) {
      set({ isLoading: false, error: projectErrorSentence(failure) });
      throw failure;
    }
    set({
      activeProject: project,
      isLoading: false,
      openingNotes: openingNotesOf(project),
      fileNotWritten: false,
      savedCopy: null,
    });
    await setProjectMenu(true);
    await get().loadRecentProjects();
    return project;
  };

  // A project another running copy of Tolvan holds is never shown here: its
  // working folder is that program's.
  const refusedElsewhere = async (failure: unknown): Promise<boolean> => {
    if (!isOpenInAnotherProgram(failure)) return false;
    set({ activeProject: null, error: projectErrorSentence(failure) });
    await setProjectMenu(false);
    return true;
  };

  return {
    activeProject: null,
    recentProjects: [],
    missingProjectIds: [],
    pendingMissingProject: null,
    isLoading: false,
    error: null,
    syncConflict: false,
    syncState: null,
    fileNotWritten: false,
    savedCopy: null,
    openingNotes: null,
    _beforeSaveHook: null,

    loadRecentProjects: async () => {
      try {
        const [recentProjects, missingProjectIds] = await Promise.all([
          commands.getRecentProjects(),
          commands.getMissingProjectIds(),
        ]);
        set({ recentProjects, missingProjectIds });
      } catch (failure) {
        await fail(failure);
      }
    },

    restoreProject: async (entry) => {
      set({ activeProject: projectFromRecent(entry), fileNotWritten: false });
      await setProjectMenu(true);
      const reloaded = takeReloadNotes(entry.project_id);
      if (reloaded) set({ openingNotes: reloaded });
      try {
        const notes = openingNotesOf(await commands.markProjectOpen(entry.project_id));
        // Joined to what is still shown: the reload's notes, once the writer
        // has dismissed them, do not come back with the opening's.
        set((state) => ({ openingNotes: mergedNotes(state.openingNotes, notes) }));
      } catch (failure) {
        if (await refusedElsewhere(failure)) return;
        console.error("Failed to mark project open / run migrations:", failure);
      }
    },

    openMissingProject: async (entry) => {
      try {
        await commands.clearProjectFilePath(entry.project_id);
      } catch (failure) {
        await fail(failure);
        return;
      }
      set({ activeProject: { ...projectFromRecent(entry), tolvan_file_path: null } });
      await setProjectMenu(true);
      try {
        set({ openingNotes: openingNotesOf(await commands.markProjectOpen(entry.project_id)) });
      } catch (failure) {
        if (await refusedElsewhere(failure)) return;
        console.error("Failed to mark project open:", failure);
      }
      await get().loadRecentProjects();
    },

    createProject: (name) => becomeActive(() => commands.createProject(name)),
    createProjectFromTemplate: (name, templateId) =>
      becomeActive(() => templateCommands.createProjectFromTemplate(name, templateId)),
    openProjectFromFile: (path) => becomeActive(() => commands.openProject(path)),
    adoptProject: async (project) => {
      await becomeActive(() => Promise.resolve(project));
    },

    saveProject: async () => {
      const project = get().activeProject;
      if (!project) return;
      try {
        if (project.tolvan_file_path && (await commands.checkSyncConflict(project.project_id))) {
          await conflict();
          return;
        }
      } catch (failure) {
        await fail(failure);
        return;
      }
      await saveIntoFile(project.project_id);
    },

    saveProjectAs: async (path) => {
      const id = activeId();
      if (!id) return null;
      try {
        const project = await commands.saveProjectAs(id, path);
        set({ activeProject: project, fileNotWritten: false });
        return project;
      } catch (failure) {
        await fail(failure);
        return null;
      }
    },

    saveAll: async () => {
      await get().runBeforeSave();
      get().cancelArchiveSave();
      const id = activeId();
      if (!id) return;
      await saveIntoFile(id);
    },

    closeProject: async () => {
      const id = activeId();
      if (!id) return true;
      await get().runBeforeSave();
      get().cancelArchiveSave();
      get().cancelAutoSnapshot();
      await get().createSnapshot("Auto-snapshot: project close");
      try {
        await commands.closeProject(id);
      } catch (failure) {
        await fail(failure);
        return false;
      }
      set({ activeProject: null, _beforeSaveHook: null, fileNotWritten: false, savedCopy: null });
      await setProjectMenu(false);
      await get().loadRecentProjects();
      return true;
    },

    renameProject: async (newName) => {
      const project = get().activeProject;
      if (!project) return;
      try {
        await commands.renameProject(project.project_id, newName);
        set({ activeProject: { ...project, name: newName } });
      } catch (failure) {
        await fail(failure);
        return;
      }
      await get().loadRecentProjects();
    },

    deleteProject: async (projectId, unsaved) => {
      try {
        await commands.deleteProject(projectId, unsaved);
      } catch (failure) {
        // No project is open here: a refused save is told as a sentence.
        set({ error: projectErrorSentence(failure) });
        return;
      }
      await get().loadRecentProjects();
    },

    removeRecent: async (projectId) => {
      try {
        await commands.removeRecentProject(projectId);
      } catch (failure) {
        await fail(failure);
        return;
      }
      await get().loadRecentProjects();
    },

    registerBeforeSave: (hook) => set({ _beforeSaveHook: hook }),

    runBeforeSave: async () => {
      const hook = get()._beforeSaveHook;
      if (!hook) return;
      try {
        await hook();
      } catch (failure) {
        console.error("Saving the editor before the project failed:", failure);
      }
    },

    scheduleArchiveSave: () => {
      get().cancelArchiveSave();
      archiveTimer = setTimeout(async () => {
        archiveTimer = null;
        const project = get().activeProject;
        // While the writer is asked, their answer decides what the file gets.
        if (!project?.tolvan_file_path || get().syncConflict) return;
        const asked = conflictAnswers;
        try {
          if (await commands.checkSyncConflict(project.project_id)) {
            await conflict(asked);
            return;
          }
          await commands.saveProject(project.project_id);
          set({ fileNotWritten: false });
        } catch (failure) {
          if (isFileChangedElsewhere(failure)) await conflict(asked);
          else console.error("Archive autosave failed:", failure);
        }
      }, ARCHIVE_SAVE_DELAY_MS);
    },

    cancelArchiveSave: () => {
      if (archiveTimer !== null) clearTimeout(archiveTimer);
      archiveTimer = null;
    },

    createSnapshot: async (message) => {
      const id = activeId();
      if (!id) return;
      try {
        await commands.commitAllChanges(id, message);
      } catch (failure) {
        console.error("Snapshot failed:", failure);
      }
    },

    scheduleAutoSnapshot: () => {
      get().cancelAutoSnapshot();
      snapshotTimer = setTimeout(async () => {
        snapshotTimer = null;
        await get().createSnapshot("Auto-snapshot");
        get().scheduleAutoSnapshot();
      }, AUTO_SNAPSHOT_INTERVAL_MS);
    },

    cancelAutoSnapshot: () => {
      if (snapshotTimer !== null) clearTimeout(snapshotTimer);
      snapshotTimer = null;
    },

    reloadFromArchive: async () => {
      const id = activeId();
      if (!id) return;
      // Counted at both ends: a check the core answered during the reload is stale too.
      conflictAnswers++;
      try {
        const project = await commands.reloadFromArchive(id);
        conflictAnswers++;
        const notes = openingNotesOf(project);
        stashReloadNotes(id, notes);
        set({
          activeProject: project,
          syncConflict: false,
          fileNotWritten: false,
          openingNotes: notes,
        });
      } catch (failure) {
        conflictAnswers++;
        set({ syncConflict: false, error: projectErrorSentence(failure) });
      }
    },

    overwriteWithMine: async () => {
      conflictAnswers++;
      set({ syncConflict: false });
      const project = get().activeProject;
      if (!project?.tolvan_file_path) return;
      await saveIntoFile(project.project_id, true);
    },

    saveMineAsCopy: async (path) => {
      const left = get().activeProject?.tolvan_file_path ?? null;
      // A failed copy leaves the question open: the writer's version is still only here.
      const copy = await get().saveProjectAs(path);
      if (!copy) return;
      conflictAnswers++;
      set({ syncConflict: false, savedCopy: { path: copy.tolvan_file_path ?? path, left } });
    },

    exportBackup: async (path) => {
      const id = activeId();
      if (!id) return;
      await get().runBeforeSave();
      try {
        await commands.exportBackup(id, path);
      } catch (failure) {
        // Onto the project's own file a backup is a save, refused the same way.
        await fail(failure);
      }
    },

    dismissSyncConflict: () => set({ syncConflict: false }),
    dismissSavedCopy: () => set({ savedCopy: null }),
    dismissOpeningNotes: () => set({ openingNotes: null }),
    setPendingMissingProject: (pendingMissingProject) => set({ pendingMissingProject }),
    setError: (error) => set({ error }),
    clearError: () => set({ error: null }),
  };
});
