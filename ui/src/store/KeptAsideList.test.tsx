// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { findButton, type Mounted, mountRoot, unmountRoot } from "../test/renderRoot";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { KeptAsideList } from "./KeptAsideList";
import type { KeptAside } from "./types";

const kept: KeptAside = {
  folder: "/data/projects/_replaced-p1",
  project_id: "p1",
  name: "Moor",
  kept_at: "2026-02-03T10:00:00Z",
  scenes: 2,
  files: 3,
};

let core: ScriptedCore;
let mounted: Mounted;

beforeEach(() => {
  mounted = mountRoot();
});
afterEach(async () => {
  unmountRoot(mounted);
  await core.stop();
});

const show = async (entries: KeptAside[]) => {
  core = await startScriptedCore({ list_kept_aside: () => entries, open_kept_aside: () => null });
  await act(async () => mounted.root.render(<KeptAsideList />));
  await act(async () => {
    await new Promise((r) => setTimeout(r, 30));
  });
};

describe("KeptAsideList", () => {
  it("names each kept-aside folder, its project and its scenes, and opens the folder", async () => {
    await show([kept]);
    const text = mounted.host.textContent ?? "";
    expect(text).toContain("Kept-Aside Work");
    expect(text).toContain("Moor");
    expect(text).toContain("2 scenes");
    expect(text).toContain(kept.folder);
    await act(async () => findButton(mounted.host, "Open Folder")?.click());
    await act(async () => {
      await new Promise((r) => setTimeout(r, 30));
    });
    expect(core.argsOf("open_kept_aside")).toEqual([{ folder: kept.folder }]);
  });

  it("shows nothing while nothing is kept aside", async () => {
    await show([]);
    expect(mounted.host.textContent).toBe("");
  });
});
