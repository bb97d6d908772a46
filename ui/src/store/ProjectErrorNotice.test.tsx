// @vitest-environment jsdom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { findButton, mountRoot, unmountRoot } from "../test/renderRoot";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { ProjectErrorNotice } from "./ProjectErrorNotice";
import { useProjectStore } from "./projectStore";
import type { ProjectInfo } from "./types";

const info: ProjectInfo = {
  project_id: "p1",
  name: "Moor",
  working_directory: "/w/p1",
  tolvan_file_path: "/f/Moor.tolvan",
  schema_version: 7,
  app_version: "1.0.1",
  created: "2026-01-01T00:00:00+00:00",
  last_modified: "2026-01-01T00:00:00+00:00",
};
const VANISHED =
  "The project's working folder was removed while the project was open, and there is no project file to rebuild " +
  "it from.";

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;
const initial = useProjectStore.getState();

beforeEach(async () => {
  useProjectStore.setState(initial, true);
  core = await startScriptedCore({
    check_sync_conflict: () => false,
    save_project: () => {
      throw new CommandFailed({ type: "refused", message: VANISHED });
    },
    rename_project: () => {
      throw new CommandFailed({ type: "io", message: "The disk is full." });
    },
  });
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

describe("ProjectErrorNotice", () => {
  it.each([
    ["a save", () => useProjectStore.getState().saveProject(), "no project file to rebuild it from.", true],
    ["a rename", () => useProjectStore.getState().renameProject("Fen"), "The disk is full.", false],
  ] as [string, () => Promise<unknown>, string, boolean][])(
    "tells the writer of %s that failed while the project is open",
    async (_name, run, sentence, notWritten) => {
      useProjectStore.setState({ activeProject: info });
      act(() => root.render(<ProjectErrorNotice />));
      await act(async () => {
        await run();
      });
      expect(host.querySelector('[role="alertdialog"]')?.textContent).toContain(sentence);
      expect(useProjectStore.getState().fileNotWritten).toBe(notWritten);
      act(() => findButton(host, "OK")?.click());
      expect(host.textContent).toBe("");
      expect(useProjectStore.getState().error).toBeNull();
    },
  );

  it("leaves the welcome page's own sentence alone when no project is open", () => {
    useProjectStore.setState({ activeProject: null, error: "Could not open the file." });
    act(() => root.render(<ProjectErrorNotice />));
    expect(host.textContent).toBe("");
  });
});
