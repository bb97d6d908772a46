// @vitest-environment jsdom
import { afterEach, expect, it, vi } from "vitest";
import { useProjectStore } from "../store/projectStore";
import type { ProjectInfo, RecentProject } from "../store/types";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { leaveToProjects } from "./NavigationSidebar";
import { useNavigationStore } from "./navigationStore";
import { openProjectFileHere, openRecentHere } from "./projectActions";

const project = (id: string, file: string): ProjectInfo => ({
  project_id: id,
  name: id,
  working_directory: `/w/${id}`,
  tolvan_file_path: file,
  schema_version: 15,
  app_version: "1.0.1",
  created: "2026-01-01T00:00:00+00:00",
  last_modified: "2026-01-01T00:00:00+00:00",
});

let core: ScriptedCore;
afterEach(async () => {
  useProjectStore.getState().cancelArchiveSave();
  useProjectStore.getState().cancelAutoSnapshot();
  await core.stop();
});

const fenEntry: RecentProject = {
  project_id: "fen",
  name: "fen",
  tolvan_file_path: "/f/fen.tolvan",
  working_directory: "/w/fen",
  last_opened: "2026-02-03T10:00:00Z",
  was_open_on_quit: false,
};

// A writer who leaves a project and at once opens another, from the recent
// list or a file: the close still on its way must not clear the project that
// opened meanwhile, nor send the window back to the welcome page.
it.each([
  ["from the recent list", () => openRecentHere(fenEntry, () => {})],
  ["from its file", () => openProjectFileHere("/f/fen.tolvan")],
])("an open asked for %s while the last project closes lands after the close", async (_how, open) => {
  core = await startScriptedCore({
    get_recent_projects: () => [fenEntry],
    get_missing_project_ids: () => [],
    set_project_menu_enabled: () => null,
    commit_all_changes: () => "abc",
    close_project: () => null,
    open_project: () => project("fen", "/f/fen.tolvan"),
  });
  useProjectStore.setState({ activeProject: project("moor", "/f/moor.tolvan") });
  useNavigationStore.getState().setPage("workspace");
  const release = core.hold("close_project");
  const leaving = leaveToProjects();
  await vi.waitFor(() => expect(core.commandsCalled()).toContain("close_project"));
  const opening = open();
  // Time for an open that does not wait to get its answer.
  await new Promise((r) => setTimeout(r, 400));
  await release();
  await Promise.all([leaving, opening]);
  expect(useProjectStore.getState().activeProject?.project_id).toBe("fen");
  expect(useNavigationStore.getState().currentPage).toBe("workspace");
  expect(core.commandsCalled().filter((c) => c === "close_project")).toHaveLength(1);
});
