import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { useCanonStore } from "./canonStore";
import type { Character } from "./types";
import { makeCharacter } from "../test/worldFixtures";

const character = (id: string, name = id) => makeCharacter(id, { name });

let core: ScriptedCore;
let cast: Character[];
const store = () => useCanonStore.getState();

beforeEach(async () => {
  store().reset();
  cast = [character("c1", "Ada")];
  core = await startScriptedCore({
    get_all_characters: () => cast,
    add_character: ({ name, role }) => {
      const made = { ...character(`c${cast.length + 1}`, String(name)), role: String(role) };
      cast = [...cast, made];
      return made;
    },
    update_character: ({ id, name }) => {
      cast = cast.map((c) => (c.id === id ? { ...c, name: String(name) } : c));
    },
    delete_character: ({ id }) => {
      cast = cast.filter((c) => c.id !== id);
    },
  });
});
afterEach(() => core.stop());

describe("canonStore", () => {
  it("returns the added record and reloads the list that holds it", async () => {
    const made = await store().addCharacter("p", "Bea", "protagonist");
    expect(made).toMatchObject({ id: "c2", name: "Bea", role: "protagonist" });
    expect(store().characters.map((c) => c.name)).toEqual(["Ada", "Bea"]);
    expect(core.argsOf("add_character")).toEqual([{ projectId: "p", name: "Bea", role: "protagonist" }]);
  });

  it("sends every field but the image on update, in the command's own names", async () => {
    const {
      id: _id,
      featured_image: _img,
      ...fields
    } = { ...character("c1", "Ada Lin"), speaking_style: "terse" };
    expect(await store().updateCharacter("p", "c1", fields)).toBe(true);
    const [args] = core.argsOf("update_character");
    expect(args).toMatchObject({ id: "c1", name: "Ada Lin", speakingStyle: "terse", arcNotes: "" });
    expect(args).not.toHaveProperty("featuredImage");
    expect(store().characters[0]!.name).toBe("Ada Lin");
  });

  it("turns every failure into error and the fallback answer, never a rejection", async () => {
    core.script.add_character = () => {
      throw new CommandFailed("Database error: locked");
    };
    core.script.update_character = core.script.add_character;
    core.script.delete_character = core.script.add_character;
    await store().loadCharacters("p");
    expect(await store().addCharacter("p", "X", "minor")).toBeNull();
    expect(store().error).toBe("Database error: locked");
    store().clearError();
    expect(await store().updateCharacter("p", "c1", character("c1"))).toBe(false);
    await expect(store().deleteCharacter("p", "c1")).resolves.toBeUndefined();
    expect(store().characters).toHaveLength(1);
    expect(store().error).toBe("Database error: locked");
  });

  it("clears loading and keeps the old list when a load fails", async () => {
    await store().loadCharacters("p");
    core.script.get_all_characters = () => {
      throw new CommandFailed("gone");
    };
    await store().loadCharacters("p");
    expect(store()).toMatchObject({ isLoading: false, error: "gone" });
    expect(store().characters).toHaveLength(1);
  });

  it("reloads phases and then relationships after a phase change", async () => {
    core.script.reorder_relationship_phases = () => null;
    core.script.get_all_relationship_phases = () => [{ id: "ph1" }];
    core.script.get_all_relationships = () => [{ id: "r1" }];
    await store().reorderRelationshipPhases("p", ["ph1"]);
    expect(core.commandsCalled()).toEqual([
      "reorder_relationship_phases",
      "get_all_relationship_phases",
      "get_all_relationships",
    ]);
    expect(store().relationships).toHaveLength(1);
    expect(store().relationshipPhases).toHaveLength(1);
  });

  it("replaces a saved node position in place or appends a new one", async () => {
    core.script.save_node_position = () => null;
    core.script.save_node_positions_batch = () => null;
    const a = { character_id: "a", x: 1, y: 1, pinned: false };
    const b = { character_id: "b", x: 2, y: 2, pinned: false };
    await store().saveNodePositionsBatch("p", [a, b]);
    await store().saveNodePosition("p", "a", 5, 6, true);
    await store().saveNodePosition("p", "c", 7, 8, false);
    expect(store().nodePositions).toEqual([
      { character_id: "a", x: 5, y: 6, pinned: true },
      b,
      { character_id: "c", x: 7, y: 8, pinned: false },
    ]);
  });

  it("reset empties every list and the error", async () => {
    await store().loadCharacters("p");
    core.script.get_all_items = () => {
      throw new CommandFailed("x");
    };
    await store().loadItems("p");
    store().reset();
    expect(store()).toMatchObject({
      characters: [],
      items: [],
      nodePositions: [],
      error: null,
      isLoading: false,
    });
  });
});
