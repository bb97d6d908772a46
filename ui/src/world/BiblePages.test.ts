// @vitest-environment jsdom
import { act, createElement, type FunctionComponent } from "react";
import type { Root } from "react-dom/client";
import { findButton, mountRoot, unmountRoot } from "../test/renderRoot";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { useProjectStore } from "../store/projectStore";
import { type Script, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { useCanonStore } from "./canonStore";
import { ItemsPage } from "./ItemsPage";
import { LocationsPage } from "./LocationsPage";
import { WorldBuildingPage } from "./WorldBuildingPage";

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  localStorage.clear();
  useCanonStore.getState().reset();
  useWorkspaceStore.getState().reset();
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const button = (label: string) => findButton(host, label);
const heading = () => host.querySelector(".entity-form__header h2")?.textContent;
const select = (label: string) => {
  const id = [...host.querySelectorAll("label")].find((l) => l.textContent === label)!.htmlFor;
  return host.querySelector<HTMLSelectElement>(`[id="${id}"]`)!;
};
const choose = (element: HTMLSelectElement, value: string) =>
  act(async () => {
    element.value = value;
    element.dispatchEvent(new Event("change", { bubbles: true }));
  });
const click = (element: HTMLElement | undefined) => act(async () => element!.click());

async function show(page: FunctionComponent, key: string, selected: string | null, script: Script) {
  core = await startScriptedCore({
    get_project_base_dir: () => "/books/moor",
    get_knowledge_for_entity: () => [],
    get_timeline_data: () => ({ timelines: [], events: [], event_links: [] }),
    ...script,
  });
  if (selected) localStorage.setItem(key, selected);
  await act(async () => root.render(createElement(page)));
  if (selected) await expect.poll(heading).toBeDefined();
}

describe("story-bible pages", () => {
  it("links an item to the scene that resolves it when saved, then reloads the workspace", async () => {
    const plot = {
      id: "i1",
      name: "Dagger",
      item_type: "weapon",
      created_date: "",
      description: "",
      provenance: "",
    };
    let item = {
      ...plot,
      significance: "",
      requires_resolution: true,
      introduced_in_scene_id: null,
      resolved_in_scene_id: null,
      featured_image: "",
    };
    const scene = (id: string, sort_order: number) => ({
      id,
      chapter_id: "c1",
      sort_order,
      item_ids: "[]",
      tags: "[]",
    });
    await show(ItemsPage, "entity-selected-items", "i1", {
      get_all_items: () => [item],
      update_item: (a) => {
        item = { ...item, resolved_in_scene_id: a.resolvedInSceneId as never };
      },
      get_workspace_data: () => ({
        books: [{ id: "b1" }],
        chapters: [{ id: "c1", book_id: "b1", name: "Fog", sort_order: 0 }],
        scenes: [scene("s1", 0), scene("s2", 1)],
      }),
      update_scene: () => null,
    });
    await expect.poll(() => select("Resolved in").options.length).toBe(3);
    expect(host.textContent).toContain("This item is unresolved");
    await choose(select("Resolved in"), "s2");
    expect([...select("Resolved in").options].map((o) => o.text)).toEqual([
      "Not yet resolved",
      "Fog · Scene 1",
      "Fog · Scene 2",
    ]);
    await click(button("Save"));
    await expect.poll(() => button("Save")).toBeUndefined();
    expect(core.argsOf("update_item")[0]).toMatchObject({
      resolvedInSceneId: "s2",
      introducedInSceneId: null,
    });
    expect(core.argsOf("update_scene")).toEqual([expect.objectContaining({ id: "s2", itemIds: '["i1"]' })]);
    expect(core.commandsCalled().slice(-2)).toEqual(["update_scene", "get_workspace_data"]);
  });

  it("stores a top-level location's parent as null and lists children under their parent", async () => {
    const place = (id: string, parent_id: string | null) => ({
      id,
      name: id,
      aliases: "[]",
      parent_id,
      location_type: "",
      description: "",
      mood: "",
      sensory: "",
      history: "",
      featured_image: "",
    });
    await show(LocationsPage, "entity-selected-locations", "inn", {
      get_all_locations: () => [place("inn", "town"), place("town", null)],
      update_location: () => null,
    });
    expect([...host.querySelectorAll(".entity-entry__name")].map((n) => n.textContent)).toEqual([
      "town",
      "  ⤷ inn",
    ]);
    await choose(select("Parent Location"), "");
    await click(button("Save"));
    await expect.poll(() => core.argsOf("update_location")).toHaveLength(1);
    expect(core.argsOf("update_location")[0]).toMatchObject({ id: "inn", parentId: null });
  });

  it("offers the reference window only once a new world entry is selected again", async () => {
    let entries = [{ id: "w1", name: "Tides", category: "lore", content: "", featured_image: "" }];
    await show(WorldBuildingPage, "entity-selected-worldbuilding", null, {
      get_all_world_entries: () => entries,
      add_world_entry: ({ name, category }) => {
        const made = {
          id: "w2",
          name: String(name),
          category: String(category),
          content: "",
          featured_image: "",
        };
        entries = [...entries, made];
        return made;
      },
    });
    await expect.poll(() => host.querySelectorAll(".entity-entry").length).toBe(1);
    expect(host.querySelector(".entity-page__group-title")?.textContent).toBe("lore");
    await click(button("+ New Entry"));
    await expect.poll(heading).toBe("New Entry");
    expect(core.argsOf("add_world_entry")).toEqual([
      { projectId: "p", name: "New Entry", category: "general" },
    ]);
    expect(button("Open Reference ↗")).toBeUndefined();
    await click(host.querySelectorAll<HTMLButtonElement>(".entity-entry__main")[1]);
    await click(host.querySelectorAll<HTMLButtonElement>(".entity-entry__main")[0]);
    expect(heading()).toBe("New Entry");
    expect(button("Open Reference ↗")).toBeDefined();
  });

  // Deleted from its ✕ by keyboard: the focus goes on in the list, never back to the menu bar.
  it.each([
    { deleted: "Lantern", focused: "Rope" },
    { deleted: "Quill", focused: "Map" },
    { deleted: "Flask", focused: "+ New Item" },
  ])("gives the focus on after $deleted is deleted", async ({ deleted, focused }) => {
    const made = (name: string) => ({
      id: `id-${name}`,
      name,
      item_type: "",
      description: "",
      significance: "",
      requires_resolution: false,
      introduced_in_scene_id: null,
      resolved_in_scene_id: null,
      featured_image: "",
    });
    const names: Record<string, string[]> = {
      Lantern: ["Knife", "Lantern", "Rope"],
      Quill: ["Map", "Quill"],
      Flask: ["Flask"],
    };
    let items = names[deleted].map(made);
    await show(ItemsPage, "entity-selected-items", null, {
      get_all_items: () => items,
      delete_item: ({ id }) => {
        items = items.filter((i) => i.id !== id);
        return null;
      },
    });
    await expect.poll(() => host.querySelectorAll(".entity-entry").length).toBe(items.length);
    const cross = host.querySelector<HTMLButtonElement>(`[aria-label="Delete ${deleted}"]`)!;
    cross.focus();
    await click(cross);
    await click(button("Delete"));
    await expect.poll(() => host.querySelector(`[aria-label="Delete ${deleted}"]`)).toBeNull();
    await expect
      .poll(() => document.activeElement?.textContent?.trim().replace(/\s+/g, " "))
      .toMatch(new RegExp(`^${focused.replace("+", "\\+")}`));
  });
});
