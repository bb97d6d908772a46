// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { findButton, mountRoot, type Mounted, unmountRoot, until } from "../test/renderRoot";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { KeptAsideDialog } from "./KeptAsideDialog";
import { useKeptAsideStore } from "./keptAsideStore";
import { projectFromRecent, useProjectStore } from "./projectStore";
import type { KeptAside, KeptSceneText } from "./types";

const kept: KeptAside = {
  folder: "/data/projects/_replaced-p1",
  project_id: "p1",
  name: "Moor",
  kept_at: "2026-02-03T10:00:00Z",
  scenes: 1,
  files: 2,
  reason: "reload",
  scene_list: [{ path: "manuscripts/a.md", scene_id: "a", title: "Arrival", chapter: "Chapter 1" }],
  rows: [{ kind: "character", id: "c1", name: "Ann", state: "missing" }],
};
const scene = (current: string): KeptSceneText => ({
  ...kept.scene_list[0],
  kept_content: "<p>The lamp was lit.</p><p>She waited.</p>",
  current_content: current,
});

let core: ScriptedCore;
let mounted: Mounted;
let current = "<p>The lamp was dark.</p>";
const initialKept = useKeptAsideStore.getState();
const initialProject = useProjectStore.getState();

beforeEach(async () => {
  useKeptAsideStore.setState(initialKept, true);
  useProjectStore.setState(initialProject, true);
  current = "<p>The lamp was dark.</p>";
  core = await startScriptedCore({
    list_kept_aside: () => [kept],
    get_kept_aside_scene: () => scene(current),
    restore_kept_aside_scene: () => {
      current = scene("").kept_content;
      return { scene_id: "a" };
    },
    add_back_kept_aside_row: () => ({ id: "c1" }),
    get_workspace_data: () => ({ books: [], chapters: [], scenes: [] }),
  });
  mounted = mountRoot();
});
afterEach(async () => {
  unmountRoot(mounted);
  useProjectStore.getState().cancelArchiveSave();
  await core.stop();
});

/** Opens the entry from a button of the page, as the notice or the list does. */
async function openEntry(projectOpen: boolean) {
  if (projectOpen)
    useProjectStore.setState({
      activeProject: projectFromRecent({
        project_id: "p1",
        name: "Moor",
        tolvan_file_path: "/f/Moor.tolvan",
        working_directory: "/w/p1",
        last_opened: "2026-02-03T10:00:00Z",
        was_open_on_quit: false,
      }),
    });
  const opener = document.createElement("button");
  mounted.host.before(opener);
  opener.focus();
  await act(async () => mounted.root.render(<KeptAsideDialog />));
  await act(async () => useKeptAsideStore.getState().view(kept.folder));
  await until(() => useKeptAsideStore.getState().viewing?.scenes !== null);
  return opener;
}

const column = (label: string) => mounted.host.querySelector<HTMLElement>(`[aria-label^="${label}"]`);

describe("KeptAsideDialog", () => {
  it("shows the kept scene beside the current text, the differences marked", async () => {
    await openEntry(true);
    expect(core.argsOf("get_kept_aside_scene")).toEqual([
      { folder: kept.folder, path: "manuscripts/a.md", projectId: "p1" },
    ]);
    expect(mounted.host.querySelector("h3")?.textContent).toBe("“Arrival” in Chapter 1");
    const keptColumn = column("Kept version of");
    const currentColumn = column("Current text of");
    expect([...keptColumn!.querySelectorAll("ins")].map((m) => m.textContent)).toEqual([
      // One run of marked words, across the paragraph break.
      "lit.She waited.",
    ]);
    expect([...currentColumn!.querySelectorAll("del")].map((m) => m.textContent)).toEqual(["dark."]);
    expect(mounted.host.textContent).toContain("You chose Reload.");
  });

  it("restores the kept version and adds a kept row back into the open project", async () => {
    await openEntry(true);
    await act(async () => findButton(mounted.host, "Restore This Version")!.click());
    await until(() => findButton(mounted.host, "Restored") !== undefined);
    expect(core.argsOf("restore_kept_aside_scene")).toEqual([
      { projectId: "p1", folder: kept.folder, path: "manuscripts/a.md" },
    ]);
    expect(findButton(mounted.host, "Restored")?.disabled).toBe(true);
    expect(column("Current text of")!.textContent).toContain("She waited.");
    expect(mounted.host.textContent).toContain("in the scene's version history");
    // The focus goes to the text the restore brought back, not to the page.
    expect(document.activeElement).toBe(column("Current text of"));

    await act(async () =>
      mounted.host.querySelector<HTMLButtonElement>("[aria-label='Add back character Ann']")!.click(),
    );
    await until(() => findButton(mounted.host, "Added Back") !== undefined);
    expect(core.argsOf("add_back_kept_aside_row")).toEqual([
      { projectId: "p1", folder: kept.folder, kind: "character", id: "c1" },
    ]);
    expect(findButton(mounted.host, "Added Back")?.disabled).toBe(true);
  });

  it("opens on the first difference, folds shared paragraphs and steps between differences by key", async () => {
    const paragraphs = (words: string[]) => words.map((w) => `<p>${w}</p>`).join("");
    const shared = Array.from({ length: 4 }, (_, i) => `Tern ${i} circled.`);
    core.script.get_kept_aside_scene = () => ({
      ...scene(""),
      kept_content: paragraphs([...shared, "The skiff was red.", ...shared, "Gulls cried."]),
      current_content: paragraphs([...shared, "The skiff was blue.", ...shared, "Gulls slept."]),
    });
    await openEntry(true);
    const kept = column("Kept version of")!;
    expect(kept.getAttribute("role")).toBe("region");
    expect(kept.tabIndex).toBe(0);
    expect(column("Current text of")!.tabIndex).toBe(0);
    const folds = [...kept.querySelectorAll<HTMLButtonElement>(".kept-fold")].map((b) => b.textContent);
    expect(folds).toEqual(["4 unchanged paragraphs", "4 unchanged paragraphs"]);
    expect(kept.textContent).not.toContain("Tern");
    const at = () => mounted.host.querySelector(".kept-scene__at")?.textContent;
    const current = () => kept.querySelector(".kept-diff--at")?.textContent;
    expect([at(), current()]).toEqual(["Difference 1 of 2", "The skiff was red."]);

    const press = (key: string) =>
      act(async () => {
        kept.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      });
    await press("n");
    expect([at(), current()]).toEqual(["Difference 2 of 2", "Gulls cried."]);
    await press("n");
    expect(at()).toBe("Difference 2 of 2");
    await act(async () => findButton(mounted.host, "Previous Difference")!.click());
    expect([at(), current()]).toEqual(["Difference 1 of 2", "The skiff was red."]);

    await act(async () => kept.querySelector<HTMLButtonElement>(".kept-fold")!.click());
    expect(kept.textContent).toContain("Tern 3 circled.");
    expect(document.activeElement).toBe(kept);
  });

  it("compares a row the project holds otherwise field by field and takes one value back", async () => {
    const differing = { ...kept.rows[0], state: "different" as const };
    let goals: string = "to sail";
    core.script.list_kept_aside = () => [{ ...kept, rows: [differing] }];
    core.script.get_kept_aside_row = () => ({
      table: "characters",
      id: "c1",
      in_project: true,
      fields: goals === "to sail" ? [{ field: "goals", label: "Goals", kept: "to fly", current: goals }] : [],
    });
    core.script.use_kept_value = () => {
      goals = "to fly";
      return null;
    };
    await openEntry(true);
    expect(findButton(mounted.host, "Add Back")).toBeUndefined();
    const compare = mounted.host.querySelector<HTMLButtonElement>(
      "[aria-label='Compare fields of character Ann']",
    )!;
    await act(async () => compare.click());
    await until(() => mounted.host.querySelector("table") !== null);
    expect([...mounted.host.querySelectorAll("tbody td")].map((td) => td.textContent)).toEqual([
      "to fly",
      "to sail",
      "Use Kept Value",
    ]);
    await act(async () =>
      mounted.host.querySelector<HTMLButtonElement>("[aria-label='Use kept value of Goals']")!.click(),
    );
    await until(() => mounted.host.textContent!.includes("Every field now matches"));
    expect(core.argsOf("use_kept_value")).toEqual([
      {
        projectId: "p1",
        folder: kept.folder,
        table: "character",
        id: "c1",
        field: "goals",
        current: "to sail",
      },
    ]);
    expect(document.activeElement).toBe(compare);
  });

  it("offers no restore while another project is open, and says which to open", async () => {
    await openEntry(false);
    expect(core.argsOf("get_kept_aside_scene")).toEqual([{ folder: kept.folder, path: "manuscripts/a.md" }]);
    expect(findButton(mounted.host, "Restore This Version")).toBeUndefined();
    expect(findButton(mounted.host, "Add Back")).toBeUndefined();
    expect(mounted.host.textContent).toContain("Open “Moor” to restore this work into it.");
  });

  it("takes the focus and gives it back on Escape", async () => {
    const opener = await openEntry(true);
    expect(document.activeElement?.textContent).toBe("Close");
    await act(async () => {
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(mounted.host.querySelector("[role=dialog]")).toBeNull();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
