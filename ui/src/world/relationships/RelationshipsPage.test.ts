// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../store/projectStore";
import { mountRoot, unmountRoot } from "../../test/renderRoot";
import { type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { useCanonStore } from "../canonStore";
import type { NodePosition, Relationship } from "../types";
import { RelationshipsPage } from "./RelationshipsPage";
import { makeCharacter } from "../../test/worldFixtures";

// Rendering with d3 in jsdom is slow on a busy machine.
vi.setConfig({ testTimeout: 30000, hookTimeout: 30000 });

const person = (id: string, name: string) => makeCharacter(id, { name });
const rel = (id: string, a: string, b: string, type: string): Relationship => ({
  id,
  character_a_id: a,
  character_b_id: b,
  character_a_name: a,
  character_b_name: b,
  type,
  label: "",
  bidirectional: true,
  event_id: null,
});

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;
let positions: NodePosition[];
let relationships: Relationship[];

beforeAll(() => {
  // jsdom lays nothing out: give the map an area and a size observer.
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 800 });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 });
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver = class {
    observe() {}
    disconnect() {}
  };
});

beforeEach(async () => {
  useCanonStore.getState().reset();
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  positions = [
    { character_id: "ann", x: 100, y: 120, pinned: true },
    { character_id: "ben", x: 400, y: 300, pinned: false },
    { character_id: "lone", x: -50, y: -50, pinned: true },
  ];
  relationships = [rel("r1", "ann", "ben", "friend"), rel("r2", "ben", "cy", "mentor")];
  core = await startScriptedCore({
    get_all_characters: () => [
      person("ann", "Ann"),
      person("ben", "Ben"),
      person("cy", "Cy"),
      person("lone", "Lone"),
    ],
    get_all_relationships: () => relationships,
    get_all_relationship_phases: () => [],
    get_timeline_data: () => ({ timelines: [], events: [], event_links: [] }),
    get_node_positions: () => positions,
    save_node_positions_batch: ({ positions: batch }) => {
      for (const p of batch as NodePosition[]) {
        positions = positions.filter((x) => x.character_id !== p.character_id);
        positions.push(p);
      }
    },
    get_project_base_dir: () => "/books/web",
  });
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const settle = async () => {
  for (let i = 0; i < 20; i++) await act(async () => new Promise((r) => setTimeout(r, 10)));
};
const nodeAt = (id: string) =>
  host.querySelector(`.rel-node[data-character-id="${id}"]`)?.getAttribute("transform") ?? null;

describe("RelationshipsPage network map", () => {
  it("keeps saved nodes where they were and lays out and saves only the newcomer", async () => {
    await act(async () => root.render(createElement(RelationshipsPage)));
    await settle();
    expect(nodeAt("ann")).toBe("translate(100,120)");
    expect(nodeAt("ben")).toBe("translate(400,300)");
    expect(nodeAt("cy")).toMatch(/^translate\(/);
    expect(nodeAt("lone")).toBeNull();
    const batches = core.argsOf("save_node_positions_batch").map((a) => a?.positions);
    expect(batches).toEqual([[expect.objectContaining({ character_id: "cy", pinned: false })]]);
    // Every stored row stays in the store, not just the batch.
    expect(
      useCanonStore
        .getState()
        .nodePositions.map((p) => p.character_id)
        .sort(),
    ).toEqual(["ann", "ben", "cy", "lone"]);
    expect(host.querySelectorAll(".rel-edge")).toHaveLength(2);
  });

  it("shows the family lens's empty text and draws no network there", async () => {
    await act(async () => root.render(createElement(RelationshipsPage)));
    await settle();
    const family = [...host.querySelectorAll<HTMLButtonElement>('[role="tab"]')].find(
      (b) => b.textContent === "Family",
    )!;
    await act(async () => family.click());
    expect(host.textContent).toContain("No family relationships");
  });
});
