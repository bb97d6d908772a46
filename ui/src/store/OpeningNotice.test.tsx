// @vitest-environment jsdom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { findButton, mountRoot, unmountRoot, until } from "../test/renderRoot";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { OpeningNotice, openingSentences } from "./OpeningNotice";
import { useProjectStore } from "./projectStore";
import { useKeptAsideStore } from "./keptAsideStore";
import type { KeptAside, OpeningNotes, ProjectInfo, RecentProject } from "./types";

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
const keptEntry: KeptAside = {
  folder: "/k",
  project_id: "p1",
  name: "Moor",
  kept_at: "2026-02-03T10:00:00Z",
  scenes: 1,
  files: 2,
  reason: "older_copy",
  scene_list: [{ path: "manuscripts/a.md", scene_id: "a", title: "Arrival", chapter: "Chapter 1" }],
  rows: [{ kind: "character", id: "c1", name: "Ann", state: "missing" }],
};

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
      ["changed elsewhere", "kept aside. It is listed under Kept-Aside Work on the welcome page."],
    ],
    [
      "what a reload kept, counted",
      { kept_aside: "/k", kept_aside_reason: "reload", kept_aside_summary: { scenes: 1, rows: 2 } },
      ["You chose Reload", "kept aside: 1 scene and 2 story bible entries"],
    ],
    [
      "what an older copy lacked, named",
      { kept_aside: "/k", kept_aside_reason: "older_copy", kept_aside_summary: { scenes: 1, rows: 1 } },
      ["An older copy of the project file was put back", "“Arrival” in Chapter 1; 1 character: Ann"],
      keptEntry,
    ],
  ] as [string, OpeningNotes, string[], KeptAside?][])("says %s", (_name, notes, parts, kept) => {
    const text = openingSentences(notes, kept).join(" ");
    for (const part of parts) expect(text).toContain(part);
    // The kept-aside folder is the core's own: the writer finds the work by the list.
    expect(text).not.toMatch(/_replaced|\/k\b/);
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

  // The window reloads after Reload: its notice shows at once, and the
  // opening's own notes join it when the core has marked the project open.
  it.each([
    ["dismissed before the opening answers stays dismissed", true, null, ""],
    ["still shown takes the opening's notes beside it", false, { set_aside: setAside }, "3 texts"],
  ] as [string, boolean, OpeningNotes | null, string][])(
    "a reload's notice %s",
    async (_name, dismissFirst, opening, shown) => {
      core.script.reload_from_archive = () => ({ ...info, kept_aside: "/k", kept_aside_reason: "reload" });
      useProjectStore.setState({ activeProject: info });
      await useProjectStore.getState().reloadFromArchive();
      useProjectStore.setState({ openingNotes: null });
      core.script.mark_project_open = () => opening;
      const answer = core.hold("mark_project_open");
      act(() => root.render(<OpeningNotice />));
      let restored!: Promise<void>;
      act(() => {
        restored = useProjectStore.getState().restoreProject(recent);
      });
      // The reload's notice is up while the opening's answer is held back.
      await until(() => findButton(host, "OK") !== undefined);
      if (dismissFirst) act(() => findButton(host, "OK")!.click());
      await act(async () => {
        await answer();
        await restored;
      });
      expect(host.textContent).toContain(shown);
      expect(useProjectStore.getState().openingNotes === null).toBe(dismissFirst);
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

  it("names what a reload kept and opens it from the notice", async () => {
    core.script.list_kept_aside = () => [keptEntry];
    core.script.get_kept_aside_scene = () => ({
      ...keptEntry.scene_list[0],
      kept_content: "",
      current_content: "",
    });
    useProjectStore.setState({
      openingNotes: {
        kept_aside: "/k",
        kept_aside_reason: "reload",
        kept_aside_summary: { scenes: 1, rows: 1 },
      },
    });
    act(() => root.render(<OpeningNotice />));
    for (let waited = 0; !findButton(host, "Show Kept Work") && waited < 5000; waited += 30)
      await act(async () => {
        await new Promise((r) => setTimeout(r, 30));
      });
    expect(host.textContent).toContain("1 scene: “Arrival” in Chapter 1; 1 character: Ann");
    await act(async () => findButton(host, "Show Kept Work")!.click());
    expect(useProjectStore.getState().openingNotes).toBeNull();
    expect(useKeptAsideStore.getState().viewing?.entry.folder).toBe("/k");
  });
});
