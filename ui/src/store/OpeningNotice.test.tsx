// @vitest-environment jsdom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountRoot, unmountRoot } from "../test/renderRoot";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { OpeningNotice, openingSentences } from "./OpeningNotice";
import { useProjectStore } from "./projectStore";
import type { OpeningNotes, ProjectInfo, RecentProject } from "./types";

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
const recent: RecentProject = {
  project_id: "p1",
  name: "Moor",
  tolvan_file_path: null,
  working_directory: "/w/p1",
  last_opened: "2026-02-03T10:00:00Z",
  was_open_on_quit: true,
};
const setAside = { count: 3, folder: "/w/p1/recovered" };

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;
const initial = useProjectStore.getState();

beforeEach(async () => {
  useProjectStore.setState(initial, true);
  core = await startScriptedCore({
    get_recent_projects: () => [],
    get_missing_project_ids: () => [],
    set_project_menu_enabled: () => null,
  });
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

describe("OpeningNotice", () => {
  it.each([
    ["texts set aside", { set_aside: setAside }, ["3 texts", "were set aside in /w/p1/recovered"]],
    ["one text", { set_aside: { count: 1, folder: "/r" } }, ["1 text", "was set aside in /r"]],
    [
      "a folder kept aside",
      { kept_aside: "/w/_replaced-p1" },
      ["changed elsewhere", "kept at /w/_replaced-p1"],
    ],
  ] as [string, OpeningNotes, string[]][])("says %s", (_name, notes, parts) => {
    const text = openingSentences(notes).join(" ");
    for (const part of parts) expect(text).toContain(part);
  });

  it.each([
    [
      "opening a project file",
      "open_project",
      { ...info, set_aside: setAside },
      () => useProjectStore.getState().openProjectFromFile("/f/Moor.tolvan"),
    ],
    [
      "a session restore",
      "mark_project_open",
      { set_aside: setAside },
      () => useProjectStore.getState().restoreProject(recent),
    ],
  ] as [string, string, unknown, () => Promise<unknown>][])(
    "shows once what %s set aside, until dismissed",
    async (_name, command, answer, open) => {
      core.script[command] = () => answer;
      act(() => root.render(<OpeningNotice />));
      await act(async () => {
        await open();
      });
      expect(host.textContent).toContain("3 texts it would have written were set aside in /w/p1/recovered");
      act(() => (host.querySelector("button") as HTMLButtonElement).click());
      expect(host.textContent).toBe("");

      // An opening with nothing to tell shows nothing.
      core.script[command] = () => (command === "open_project" ? info : null);
      await act(async () => {
        await open();
      });
      expect(host.textContent).toBe("");
    },
  );

  it("is read and closed from the keyboard: OK has the focus, Escape closes", () => {
    useProjectStore.setState({ openingNotes: { set_aside: setAside } });
    act(() => root.render(<OpeningNotice />));
    expect(document.activeElement?.textContent).toBe("OK");
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(host.textContent).toBe("");
    expect(useProjectStore.getState().openingNotes).toBeNull();
  });
});
