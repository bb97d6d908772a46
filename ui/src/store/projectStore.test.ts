// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { projectErrorSentence } from "./projectErrors";
import {
  ARCHIVE_SAVE_DELAY_MS,
  AUTO_SNAPSHOT_INTERVAL_MS,
  projectFromRecent,
  useProjectStore,
} from "./projectStore";
import type { ProjectInfo, RecentProject, SyncState } from "./types";

const project = (file: string | null): ProjectInfo => ({
  project_id: "p1",
  name: "Moor",
  working_directory: "/w/p1",
  tolvan_file_path: file,
  schema_version: 7,
  app_version: "1.0.1",
  created: "2026-01-01T00:00:00+00:00",
  last_modified: "2026-01-01T00:00:00+00:00",
});

const recent: RecentProject = {
  project_id: "p2",
  name: "Fen",
  tolvan_file_path: null,
  working_directory: "/w/p2",
  last_opened: "2026-02-03T10:00:00Z",
  was_open_on_quit: true,
};

const older: SyncState = {
  relation: "older",
  own_backup: false,
  file_saved_at: "2026-02-01T09:00:00Z",
  synced_at: "2026-02-03T09:00:00Z",
};

let core: ScriptedCore;
const initial = useProjectStore.getState();

beforeEach(async () => {
  useProjectStore.setState(initial, true);
  core = await startScriptedCore({
    get_recent_projects: () => [recent],
    get_missing_project_ids: () => [],
    set_project_menu_enabled: () => null,
    save_project: () => null,
    close_project: () => null,
    commit_all_changes: () => "abc",
    mark_project_open: () => null,
    check_sync_conflict: () => false,
  });
});
afterEach(async () => {
  vi.useRealTimers();
  useProjectStore.getState().cancelArchiveSave();
  useProjectStore.getState().cancelAutoSnapshot();
  await core.stop();
});

// Lets the scripted core answer what the store sent.
const settle = () => new Promise((r) => setTimeout(r, 30));

describe("projectStore", () => {
  it("turns failures into sentences by type, else the command's own text", () => {
    expect(projectErrorSentence({ type: "not_found", message: "x" })).toMatch(/could not be found/);
    expect(projectErrorSentence({ type: "newer_schema", message: "x" })).toMatch(/newer version of Tolvan/);
    expect(projectErrorSentence({ type: "io", message: "Disk full" })).toBe("Disk full");
    expect(projectErrorSentence("Command nope not found")).toBe("Command nope not found");
  });

  it("creates a project, enables the menu and reloads the recent list", async () => {
    core.script.create_project = ({ name }) => ({ ...project(null), name });
    const made = await useProjectStore.getState().createProject("Moor");
    const s = useProjectStore.getState();
    expect([made.name, s.activeProject?.name, s.isLoading, s.recentProjects]).toEqual([
      "Moor",
      "Moor",
      false,
      [recent],
    ]);
    expect(core.argsOf("set_project_menu_enabled")).toEqual([{ enabled: true }]);
  });

  it("keeps the sentence of a failed open and passes the failure on", async () => {
    core.script.open_project = () => {
      throw new CommandFailed({ type: "newer_schema", message: "v9" });
    };
    await expect(useProjectStore.getState().openProjectFromFile("/m.tolvan")).rejects.toEqual({
      type: "newer_schema",
      message: "v9",
    });
    const s = useProjectStore.getState();
    expect([s.activeProject, s.isLoading, s.error]).toEqual([
      null,
      false,
      "This project was saved with a newer version of Tolvan. Please update the app to open it.",
    ]);
  });

  it("makes the record of a reopened working directory from its recent entry", async () => {
    await useProjectStore.getState().restoreProject(recent);
    expect(useProjectStore.getState().activeProject).toEqual({
      project_id: "p2",
      name: "Fen",
      working_directory: "/w/p2",
      tolvan_file_path: null,
      schema_version: 1,
      app_version: "",
      created: recent.last_opened,
      last_modified: recent.last_opened,
    });
    expect(core.argsOf("mark_project_open")).toEqual([{ projectId: "p2" }]);
    expect(projectFromRecent({ ...recent, tolvan_file_path: "/f.tolvan" }).tolvan_file_path).toBe(
      "/f.tolvan",
    );
  });

  it("never shows a project that another running copy of Tolvan holds", async () => {
    const refusal = {
      type: "invalid",
      message:
        "Invalid project: This project is open in another copy of Tolvan. Close it there, then open it here.",
    };
    core.script.clear_project_file_path = () => null;
    core.script.mark_project_open = () => {
      throw new CommandFailed(refusal);
    };
    for (const reopen of [
      () => useProjectStore.getState().restoreProject(recent),
      () => useProjectStore.getState().openMissingProject(recent),
    ]) {
      await reopen();
      const s = useProjectStore.getState();
      expect([s.activeProject, s.error]).toEqual([
        null,
        "This project is open in another copy of Tolvan. Close it there, then open it here.",
      ]);
    }
    // Any other failure of the session restore leaves the project shown, as before.
    core.script.mark_project_open = () => {
      throw new CommandFailed({ type: "io", message: "Disk full" });
    };
    await useProjectStore.getState().restoreProject(recent);
    expect(useProjectStore.getState().activeProject?.project_id).toBe("p2");
  });

  it("closes with a snapshot first, then packs, then disables the menu", async () => {
    useProjectStore.setState({ activeProject: project("/m.tolvan") });
    const hook = vi.fn(async () => {});
    useProjectStore.getState().registerBeforeSave(hook);
    await useProjectStore.getState().closeProject();
    expect(hook).toHaveBeenCalledOnce();
    expect(core.commandsCalled().slice(0, 3)).toEqual([
      "commit_all_changes",
      "close_project",
      "set_project_menu_enabled",
    ]);
    expect(core.argsOf("commit_all_changes")).toEqual([
      { projectId: "p1", message: "Auto-snapshot: project close" },
    ]);
    expect(core.argsOf("set_project_menu_enabled")).toEqual([{ enabled: false }]);
    expect([useProjectStore.getState().activeProject, useProjectStore.getState()._beforeSaveHook]).toEqual([
      null,
      null,
    ]);
  });

  it("saves once, a minute after the last of a burst of changes", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    useProjectStore.setState({ activeProject: project("/m.tolvan") });
    for (let i = 0; i < 10; i++) {
      useProjectStore.getState().scheduleArchiveSave();
      await vi.advanceTimersByTimeAsync(3_000);
    }
    await vi.advanceTimersByTimeAsync(ARCHIVE_SAVE_DELAY_MS - 3_001);
    vi.useRealTimers();
    await settle();
    expect(core.commandsCalled()).toEqual([]);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    useProjectStore.getState().scheduleArchiveSave();
    await vi.advanceTimersByTimeAsync(ARCHIVE_SAVE_DELAY_MS);
    vi.useRealTimers();
    await vi.waitFor(() => expect(core.commandsCalled()).toEqual(["check_sync_conflict", "save_project"]));
  });

  it.each([
    ["no project file", null, false, []],
    // The conflict dialog is told what happened to the file.
    ["a newer file elsewhere", "/m.tolvan", true, ["check_sync_conflict", "get_sync_state"]],
  ])("does not save with %s", async (_name, file, conflict, called) => {
    core.script.check_sync_conflict = () => conflict;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    useProjectStore.setState({ activeProject: project(file) });
    useProjectStore.getState().scheduleArchiveSave();
    await vi.advanceTimersByTimeAsync(ARCHIVE_SAVE_DELAY_MS);
    vi.useRealTimers();
    await settle();
    expect(core.commandsCalled()).toEqual(called);
    expect(useProjectStore.getState().syncConflict).toBe(conflict);
  });

  it("takes an automatic snapshot every ten minutes", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    useProjectStore.setState({ activeProject: project(null) });
    useProjectStore.getState().scheduleAutoSnapshot();
    await vi.advanceTimersByTimeAsync(AUTO_SNAPSHOT_INTERVAL_MS);
    await vi.waitFor(() => expect(core.argsOf("commit_all_changes")).toHaveLength(1));
    await vi.advanceTimersByTimeAsync(AUTO_SNAPSHOT_INTERVAL_MS);
    await vi.waitFor(() =>
      expect(core.argsOf("commit_all_changes")).toEqual([
        { projectId: "p1", message: "Auto-snapshot" },
        { projectId: "p1", message: "Auto-snapshot" },
      ]),
    );
  });

  // The core refuses a save over a project file that changed elsewhere since
  // this computer last synced with it, whichever way the save came: each way
  // asks the writer, and a refused close leaves the project open.
  it.each([
    ["store save", () => useProjectStore.getState().saveProject()],
    ["File > Save", () => useProjectStore.getState().saveAll()],
    ["close", () => useProjectStore.getState().closeProject()],
    [
      "autosave",
      async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        useProjectStore.getState().scheduleArchiveSave();
        await vi.advanceTimersByTimeAsync(ARCHIVE_SAVE_DELAY_MS);
        vi.useRealTimers();
        await vi.waitFor(() => expect(core.argsOf("save_project")).toHaveLength(1));
        await settle();
      },
    ],
  ])("asks the writer when the core refuses the %s", async (_name, save) => {
    const refusal = {
      type: "refused",
      message:
        "The project file was changed elsewhere since this computer last saved or opened it. It was not overwritten.",
    };
    core.script.save_project = () => {
      throw new CommandFailed(refusal);
    };
    core.script.close_project = () => {
      throw new CommandFailed(refusal);
    };
    core.script.get_sync_state = () => older;
    useProjectStore.setState({ activeProject: project("/m.tolvan") });
    await save();
    const s = useProjectStore.getState();
    expect([s.syncConflict, s.error, s.activeProject?.project_id]).toEqual([true, null, "p1"]);
    // The dialog is told what happened, and nothing says the file was saved.
    expect([s.syncState, s.fileNotWritten]).toEqual([older, true]);
  });

  it("writes over the file only when the writer chooses, and then no longer says it was not written", async () => {
    useProjectStore.setState({
      activeProject: project("/m.tolvan"),
      syncConflict: true,
      fileNotWritten: true,
    });
    await useProjectStore.getState().overwriteWithMine();
    expect(core.argsOf("save_project")).toEqual([{ projectId: "p1", overwrite: true }]);
    const s = useProjectStore.getState();
    expect([s.syncConflict, s.fileNotWritten]).toEqual([false, false]);
  });

  it("tells where Save Mine as a Copy put the writer's version and which file it left", async () => {
    core.script.save_project_as = ({ filePath }) => ({ ...project(String(filePath)), project_id: "p9" });
    useProjectStore.setState({
      activeProject: project("/m.tolvan"),
      syncConflict: true,
      fileNotWritten: true,
    });
    await useProjectStore.getState().saveMineAsCopy("/m-copy.tolvan");
    const s = useProjectStore.getState();
    expect([s.activeProject?.project_id, s.savedCopy, s.syncConflict, s.fileNotWritten]).toEqual([
      "p9",
      { path: "/m-copy.tolvan", left: "/m.tolvan" },
      false,
      false,
    ]);
  });

  it("treats Export Backup onto the project's own file as a save the core may refuse", async () => {
    core.script.export_backup = () => {
      throw new CommandFailed({
        type: "refused",
        message:
          "The project file was changed elsewhere since this computer last saved or opened it. It was not overwritten.",
      });
    };
    core.script.get_sync_state = () => older;
    useProjectStore.setState({ activeProject: project("/m.tolvan") });
    await useProjectStore.getState().exportBackup("/m.tolvan");
    expect(core.argsOf("export_backup")).toEqual([{ projectId: "p1", outputPath: "/m.tolvan" }]);
    expect(useProjectStore.getState().syncConflict).toBe(true);
  });

  // The page reloads after "Reload Newer Version": what the reload kept
  // aside is told once the project is back in the window.
  it("tells what a reload kept aside after the page reloads", async () => {
    const notes = {
      kept_aside: "/k",
      kept_aside_reason: "reload" as const,
      kept_aside_summary: { scenes: 1, rows: 0 },
    };
    core.script.reload_from_archive = () => ({ ...project("/m.tolvan"), ...notes });
    useProjectStore.setState({ activeProject: project("/m.tolvan"), syncConflict: true });
    await useProjectStore.getState().reloadFromArchive();
    useProjectStore.setState(initial, true);
    await useProjectStore.getState().restoreProject({ ...recent, project_id: "p1" });
    expect(useProjectStore.getState().openingNotes).toEqual(notes);
    // Told once.
    useProjectStore.setState(initial, true);
    await useProjectStore.getState().restoreProject({ ...recent, project_id: "p1" });
    expect(useProjectStore.getState().openingNotes).toBeNull();
  });

  it("overwrites or removes only by the writer's explicit choice", async () => {
    core.script.delete_project = () => null;
    await useProjectStore.getState().deleteProject("p2", "save");
    await useProjectStore.getState().deleteProject("p2");
    expect(core.argsOf("delete_project")).toEqual([
      { projectId: "p2", unsaved: "save" },
      { projectId: "p2" },
    ]);
  });

  // The autosave's check went out before the writer answered the dialog and
  // came back after: what it found is what the answer dealt with.
  it.each([
    ["reload", () => useProjectStore.getState().reloadFromArchive()],
    ["overwrite", () => useProjectStore.getState().overwriteWithMine()],
  ])("a conflict the autosave heard before the writer's %s does not ask again", async (_name, answer) => {
    core.script.check_sync_conflict = () => true;
    core.script.get_sync_state = () => older;
    core.script.reload_from_archive = () => project("/m.tolvan");
    const answerCheck = core.hold("check_sync_conflict");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    useProjectStore.setState({ activeProject: project("/m.tolvan") });
    useProjectStore.getState().scheduleArchiveSave();
    await vi.advanceTimersByTimeAsync(ARCHIVE_SAVE_DELAY_MS);
    vi.useRealTimers();
    // Meanwhile File > Save found the change and the writer is asked.
    useProjectStore.setState({ syncConflict: true, fileNotWritten: true });
    await answer();
    await answerCheck();
    await settle();
    await settle();
    const s = useProjectStore.getState();
    expect([s.syncConflict, s.fileNotWritten]).toEqual([false, false]);
    expect(core.commandsCalled()).not.toContain("get_sync_state");
  });

  it("leaves the file alone while the writer is asked about it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    useProjectStore.setState({ activeProject: project("/m.tolvan"), syncConflict: true });
    useProjectStore.getState().scheduleArchiveSave();
    await vi.advanceTimersByTimeAsync(ARCHIVE_SAVE_DELAY_MS);
    vi.useRealTimers();
    await settle();
    expect(core.commandsCalled()).toEqual([]);
  });

  it("clears the conflict after a reload, also when it fails", async () => {
    core.script.reload_from_archive = () => {
      throw new CommandFailed({ type: "io", message: "No such file" });
    };
    useProjectStore.setState({ activeProject: project("/m.tolvan"), syncConflict: true });
    await useProjectStore.getState().reloadFromArchive();
    expect([useProjectStore.getState().syncConflict, useProjectStore.getState().error]).toEqual([
      false,
      "No such file",
    ]);
  });
});
