import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Chapter, Scene } from "../manuscript/types";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { itemEntries } from "./ItemsPage";
import { itemTypeChoice, linkItemToScenes, sceneChoices } from "./itemScenes";
import { makeItem } from "../test/worldFixtures";

const chapter = (id: string, name: string) => ({ id, name }) as Chapter;
const scene = (id: string, chapter_id: string, sort_order: number, item_ids = "[]") =>
  ({
    id,
    chapter_id,
    sort_order,
    synopsis: "s",
    outline_notes: "",
    pov_character_id: null,
    location_id: null,
    event_id: null,
    event_position: "during",
    scene_type: "none",
    character_ids: "[]",
    item_ids,
    tags: "[]",
  }) as Scene;

describe("item choices", () => {
  it("labels scenes by chapter and place, sorted by label", () => {
    const scenes = [scene("b", "c1", 5), scene("a", "c1", 2), scene("z", "c2", 0), scene("x", "gone", 0)];
    expect(sceneChoices([chapter("c1", "Arrival"), chapter("c2", "Ashes")], scenes)).toEqual([
      ["x", "? · Scene 1"],
      ["a", "Arrival · Scene 1"],
      ["b", "Arrival · Scene 2"],
      ["z", "Ashes · Scene 1"],
    ]);
  });

  it.each([
    ["", { select: "", custom: "" }],
    ["weapon", { select: "weapon", custom: "" }],
    ["other", { select: "other", custom: "" }],
    ["Talisman", { select: "other", custom: "Talisman" }],
  ])("shows the type %j as %j", (type, shown) => {
    expect(itemTypeChoice(type)).toEqual(shown);
  });

  it("groups and badges items only when one needs resolving", () => {
    expect(
      itemEntries([makeItem("a", { item_type: "weapon" }), makeItem("b", { item_type: "Talisman" })]),
    ).toEqual([
      { id: "a", name: "a", subtitle: "Weapon" },
      { id: "b", name: "b", subtitle: "Talisman" },
    ]);
    const plotted = itemEntries([
      makeItem("a"),
      makeItem("b", { requires_resolution: true }),
      makeItem("c", { requires_resolution: true, resolved_in_scene_id: "s" }),
    ]);
    expect(plotted.map((e) => [e.group, e.badge, e.badgeClass])).toEqual([
      ["Items", undefined, undefined],
      ["Plot Items", "Unresolved", "category-badge category-badge--warning"],
      ["Plot Items", "Resolved", "category-badge category-badge--success"],
    ]);
  });
});

describe("linking an item to scenes", () => {
  let core: ScriptedCore;
  beforeEach(async () => {
    core = await startScriptedCore({ update_scene: () => null });
  });
  afterEach(() => core.stop());

  it("appends the item only to named scenes that lack it, keeping their other fields", async () => {
    const scenes = [
      scene("s1", "c1", 0, '["i0"]'),
      scene("s2", "c1", 1, '["i9"]'),
      scene("s3", "c1", 2, "bad"),
    ];
    expect(await linkItemToScenes("p", "i9", ["s1", "s2"], scenes)).toBe(true);
    expect(await linkItemToScenes("p", "i9", ["s3", "missing"], scenes)).toBe(true);
    expect(await linkItemToScenes("p", "i9", [null, null], scenes)).toBe(false);
    expect(core.argsOf("update_scene")).toEqual([
      expect.objectContaining({ id: "s1", itemIds: '["i0","i9"]', synopsis: "s", eventPosition: "during" }),
      expect.objectContaining({ id: "s3", itemIds: '["i9"]' }),
    ]);
  });

  it("stops at the first failed scene update", async () => {
    core.script.update_scene = () => {
      throw new CommandFailed("Database error: busy");
    };
    await expect(
      linkItemToScenes("p", "i", ["s1", "s2"], [scene("s1", "c", 0), scene("s2", "c", 1)]),
    ).rejects.toBe("Database error: busy");
    expect(core.argsOf("update_scene")).toHaveLength(1);
  });
});
