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
import { edgeLines } from "./phases";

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

  // Each press replaces the pressed control with the view it opens; the focus goes on in that view.
  it("keeps the focus in the sidebar as a chip, a card and Back are pressed", async () => {
    await act(async () => root.render(createElement(RelationshipsPage)));
    await settle();
    const sidebar = () => host.querySelector<HTMLElement>(".rel-sidebar__body")!;
    const press = async (selector: string, text: string) => {
      const control = [...sidebar().querySelectorAll<HTMLButtonElement>(selector)].find((b) =>
        b.textContent?.includes(text),
      )!;
      control.focus();
      await act(async () => control.click());
      await settle();
    };
    const steps: [selector: string, text: string, focused: string][] = [
      [".rel-chip", "Ben", "Back to overview"],
      [".rel-card-button", "Cy", "← Connections"],
      [".link-button", "Connections", "Back to overview"],
    ];
    for (const [selector, text, focused] of steps) {
      await press(selector, text);
      const active = document.activeElement as HTMLElement;
      expect(sidebar().contains(active), `after ${text}`).toBe(true);
      expect(active.getAttribute("aria-label") ?? active.textContent).toBe(focused);
    }
  });
});

// The pointer as d3's drag follows it: pressed on a node, then moved and released over the window.
const pointer = { x: 200, y: 200 };
const mouse = (type: string) => {
  const event = new MouseEvent(type, {
    bubbles: true,
    cancelable: true,
    clientX: pointer.x,
    clientY: pointer.y,
    button: 0,
  });
  // jsdom refuses its window as the event's view, which the drag listens on.
  Object.defineProperty(event, "view", { value: window });
  return event;
};
const release = () => act(async () => window.dispatchEvent(mouse("mouseup")));

/** Presses on a character's node (unless `pressed`), moves the pointer by each step, and lets go unless `hold`. */
async function drag(id: string, steps: [number, number][], { hold = false, pressed = false } = {}) {
  const circle = host.querySelector(`.rel-node[data-character-id="${id}"] circle`)!;
  if (!pressed) await act(async () => circle.dispatchEvent(mouse("mousedown")));
  for (const [dx, dy] of steps) {
    pointer.x += dx;
    pointer.y += dy;
    await act(async () => window.dispatchEvent(mouse("mousemove")));
  }
  if (!hold) await release();
}
const edgeIds = (selector: string) =>
  [...host.querySelectorAll(`${selector} .rel-edge`)].map((e) => e.getAttribute("data-relationship-id"));
const nodeIds = (selector: string) =>
  [...host.querySelectorAll(`${selector} .rel-node`)].map((e) => e.getAttribute("data-character-id"));
const lineOf = (id: string) => {
  const line = host.querySelector(`.rel-edge[data-relationship-id="${id}"] .rel-edge__line`)!;
  return ["x1", "y1", "x2", "y2"].map((a) => Number(line.getAttribute(a)));
};

describe("dragging a node on the network map", () => {
  beforeEach(() => {
    Object.assign(pointer, { x: 200, y: 200 });
    // Ann has two lines with another between them in the drawing order.
    relationships = [
      rel("r1", "ann", "ben", "friend"),
      rel("r2", "ben", "cy", "mentor"),
      rel("r3", "cy", "ann", "rival"),
    ];
  });

  it("moves the node and its lines, saves it pinned, and puts everything back in its order", async () => {
    await act(async () => root.render(createElement(RelationshipsPage)));
    await settle();
    const cy = nodeAt("cy")!;
    const [, cx, cyY] = cy.match(/translate\(([-\d.e]+),([-\d.e]+)\)/)!.map(Number);
    const nodesBefore = nodeIds(".rel-nodes");

    await drag(
      "ann",
      [
        [10, 0],
        [20, 40],
      ],
      { hold: true },
    );
    // While it moves, only the node and its own lines are out of the still layers.
    expect(nodeIds(".rel-map__svg--lifted")).toEqual(["ann"]);
    expect(edgeIds(".rel-map__svg--lifted")).toEqual(["r1", "r3"]);
    expect(edgeIds(".rel-edges")).toEqual(["r2"]);
    await release();
    await settle();

    expect(nodeAt("ann")).toBe("translate(130,160)");
    const radius = (id: string) =>
      Number(host.querySelector(`.rel-node[data-character-id="${id}"] circle`)!.getAttribute("r"));
    const points = new Map([
      ["ann", { x: 130, y: 160 }],
      ["ben", { x: 400, y: 300 }],
      ["cy", { x: cx, y: cyY }],
    ]);
    for (const line of edgeLines(relationships, (id) => points.get(id), radius))
      expect(lineOf(line.id)).toEqual([line.x1, line.y1, line.x2, line.y2].map((v) => expect.closeTo(v, 6)));
    expect(core.argsOf("save_node_position")).toEqual([
      expect.objectContaining({ characterId: "ann", x: 130, y: 160, pinned: true }),
    ]);
    expect(edgeIds(".rel-edges")).toEqual(["r1", "r2", "r3"]);
    expect(edgeIds(".rel-map__svg--lifted")).toEqual([]);
    // The pressed node stays above the others.
    expect(nodeIds(".rel-nodes")).toEqual([...nodesBefore.filter((id) => id !== "ann"), "ann"]);
  });

  it("toggles the focus on a press without movement and saves nothing", async () => {
    await act(async () => root.render(createElement(RelationshipsPage)));
    await settle();
    await drag("ben", []);
    await settle();
    expect(host.querySelector(".rel-node.is-focused")?.getAttribute("data-character-id")).toBe("ben");
    expect(core.argsOf("save_node_position")).toEqual([]);
    expect(nodeIds(".rel-map__svg--lifted")).toEqual([]);
    expect(edgeIds(".rel-edges")).toEqual(["r1", "r2", "r3"]);
  });

  it("draws each node and line once when the map is redrawn in the middle of a drag", async () => {
    await act(async () => root.render(createElement(RelationshipsPage)));
    await settle();
    await drag("ann", [[10, 10]], { hold: true });
    await act(async () => useCanonStore.setState({ relationships: [...relationships] }));
    await drag("ann", [[10, 10]], { pressed: true });
    await settle();
    expect(edgeIds(".rel-map")).toEqual(["r1", "r2", "r3"]);
    expect(nodeIds(".rel-map").sort()).toEqual(["ann", "ben", "cy"]);
  });
});
