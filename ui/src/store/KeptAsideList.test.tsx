// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { findButton, mountRoot, settle, type Mounted, unmountRoot, until } from "../test/renderRoot";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { KeptAsideList } from "./KeptAsideList";
import { useKeptAsideStore } from "./keptAsideStore";
import type { KeptAside } from "./types";

const kept: KeptAside = {
  folder: "/data/projects/_replaced-p1",
  project_id: "p1",
  name: "Moor",
  kept_at: "2026-02-03T10:00:00Z",
  scenes: 1,
  files: 2,
  reason: "older_copy",
  scene_list: [{ path: "manuscripts/a.md", scene_id: "a", title: "Arrival", chapter: "Chapter 1" }],
  rows: [
    { kind: "character", id: "c1", name: "Ann", state: "missing" },
    { kind: "character", id: "c2", name: "Bob", state: "different" },
  ],
};
const NO_OPENER =
  "This computer has no file manager to show the folder in. The kept work is in /data/projects/_replaced-p1.";

let core: ScriptedCore;
let mounted: Mounted;
const initial = useKeptAsideStore.getState();

beforeEach(() => {
  useKeptAsideStore.setState(initial, true);
  mounted = mountRoot();
});
afterEach(async () => {
  unmountRoot(mounted);
  await core.stop();
});

const show = async (entries: KeptAside[]) => {
  core = await startScriptedCore({
    list_kept_aside: () => entries,
    open_kept_aside: () => null,
    delete_kept_aside: () => null,
  });
  await act(async () => mounted.root.render(<KeptAsideList />));
  await until(() => useKeptAsideStore.getState().entries.length === entries.length && core.calls.length > 0);
  await settle();
};

describe("KeptAsideList", () => {
  it("says when, why and what each entry holds", async () => {
    await show([kept]);
    const text = mounted.host.textContent ?? "";
    for (const part of [
      "Kept-Aside Work",
      "Moor",
      "An older copy of the file was put back.",
      "1 scene: “Arrival” in Chapter 1",
      "2 characters: Ann, Bob",
    ])
      expect(text).toContain(part);
    // The entry names what it holds, not where the core keeps it.
    expect(mounted.host.innerHTML).not.toContain("_replaced-p1");
    expect(text).not.toContain("Restored");
  });

  it("shows that something was restored from an entry", async () => {
    const at = new Date().toISOString();
    await show([{ ...kept, restored: [{ at, path: "manuscripts/a.md" }] }]);
    const time = new Date(at).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" });
    expect(mounted.host.querySelector(".kept__restored")?.textContent).toBe(`Restored ${time}`);
  });

  it("shows the core's sentence where the folder cannot be shown", async () => {
    await show([kept]);
    core.script.open_kept_aside = () => {
      throw new CommandFailed({ type: "io", message: NO_OPENER });
    };
    await act(async () => findButton(mounted.host, "Open Folder")?.click());
    await until(() => mounted.host.querySelector("[role=status]") !== null);
    expect(core.argsOf("open_kept_aside")).toEqual([{ folder: kept.folder }]);
    expect(mounted.host.querySelector("[role=status]")?.textContent).toBe(NO_OPENER);
  });

  it("asks before deleting, with the focus on keeping the work", async () => {
    await show([kept]);
    const remove = mounted.host.querySelector<HTMLButtonElement>("[aria-label='Delete kept work of Moor']")!;
    await act(async () => {
      remove.focus();
      remove.click();
    });
    const dialog = mounted.host.querySelector("[role=alertdialog]")!;
    expect(dialog.textContent).toContain("1 scene: “Arrival” in Chapter 1");
    expect(document.activeElement?.textContent).toBe("Keep It");
    await act(async () => findButton(mounted.host, "Keep It")!.click());
    expect(core.argsOf("delete_kept_aside")).toEqual([]);
    expect(document.activeElement).toBe(remove);

    await act(async () => remove.click());
    core.script.list_kept_aside = () => [];
    await act(async () => findButton(mounted.host, "Delete Kept Work")!.click());
    await until(() => mounted.host.textContent === "");
    expect(core.argsOf("delete_kept_aside")).toEqual([{ folder: kept.folder }]);
    expect(mounted.host.textContent).toBe("");
  });

  it("shows nothing while nothing is kept aside", async () => {
    await show([]);
    expect(mounted.host.textContent).toBe("");
  });
});
