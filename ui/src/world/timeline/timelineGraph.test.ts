import { describe, expect, it } from "vitest";
import { deleteQuestion } from "./deleteQuestion";
import { clampTimelineZoom, connectionPath, layoutTimelineGraph, visibleGraph } from "./timelineGraph";
import type { EventLink, Timeline, TimelineEvent } from "./types";

const tl = (
  id: string,
  sort_order: number,
  branch_from_event_id: string | null = null,
  name = id,
): Timeline => ({
  id,
  name,
  sort_order,
  branch_from_event_id,
  color: `#${id}`,
});
const ev = (id: string, timeline_id: string, sort_order: number): TimelineEvent => ({
  id,
  timeline_id,
  name: id.toUpperCase(),
  description: "",
  sort_order,
  is_shared: false,
  event_date: null,
});

type Case = {
  name: string;
  timelines: Timeline[];
  events: TimelineEvent[];
  zoom?: number;
  links?: EventLink[];
  nodes: Record<string, [number, number]>;
  lanes?: Record<string, number>;
  width?: number;
  height?: number;
};

// Root M: events a, b, c (sort orders with a gap to show they are ranked, not used as x).
const main = [tl("m", 0)];
const mainEvents = [ev("a", "m", 0), ev("b", "m", 1), ev("c", "m", 5)];

const cases: Case[] = [
  {
    name: "one timeline of three events",
    timelines: main,
    events: mainEvents,
    nodes: { a: [40, 50], b: [148, 50], c: [256, 50] },
    width: 436,
    height: 128,
  },
  {
    name: "events come by sort order whatever the list order",
    timelines: main,
    events: [mainEvents[2], mainEvents[0], mainEvents[1]],
    nodes: { a: [40, 50], b: [148, 50], c: [256, 50] },
  },
  {
    name: "a branch from the second event starts under the third, on lane 1",
    timelines: [...main, tl("x", 1, "b")],
    events: [...mainEvents, ev("x1", "x", 0), ev("x2", "x", 1)],
    nodes: { x1: [256, 150], x2: [364, 150] },
    lanes: { m: 50, x: 150 },
    height: 228,
  },
  {
    name: "the latest fork takes the first lane",
    timelines: [...main, tl("early", 1, "a"), tl("late", 2, "c")],
    events: [...mainEvents, ev("e1", "early", 0), ev("l1", "late", 0)],
    nodes: { l1: [364, 150], e1: [148, 250] },
    lanes: { late: 150, early: 250 },
  },
  {
    name: "a nested branch takes its lane before its parent's next fork",
    timelines: [...main, tl("x", 1, "c"), tl("y", 2, "x1"), tl("z", 3, "a")],
    events: [...mainEvents, ev("x1", "x", 0), ev("y1", "y", 0), ev("z1", "z", 0)],
    nodes: { x1: [364, 150], y1: [472, 250], z1: [148, 350] },
  },
  {
    name: "a branch whose fork event is gone is a root lane after the others by sort order",
    timelines: [tl("gone", 0, "deleted"), ...main.map((t) => ({ ...t, sort_order: 1 }))],
    events: [ev("g1", "gone", 0), ...mainEvents],
    nodes: { g1: [40, 50], a: [40, 150] },
    lanes: { gone: 50, m: 150 },
  },
  {
    name: "zoom widens the step",
    timelines: main,
    events: mainEvents,
    zoom: 2,
    nodes: { a: [40, 50], b: [228, 50], c: [416, 50] },
  },
  {
    name: "an empty timeline still has a lane and an add button",
    timelines: [tl("m", 0), tl("empty", 1)],
    events: mainEvents,
    nodes: { a: [40, 50] },
    lanes: { empty: 150 },
    height: 228,
  },
];

describe("layoutTimelineGraph", () => {
  it.each(cases)("$name", (c) => {
    const g = layoutTimelineGraph(c.timelines, c.events, c.zoom ?? 1, c.links ?? []);
    const at = Object.fromEntries(g.nodes.map((n) => [n.eventId, [n.x, n.y]]));
    for (const [id, xy] of Object.entries(c.nodes)) expect(at[id], id).toEqual(xy);
    for (const [id, y] of Object.entries(c.lanes ?? {}))
      expect(g.labels.find((l) => l.timelineId === id)?.y, id).toBe(y);
    if (c.width !== undefined) expect(g.width).toBe(c.width);
    if (c.height !== undefined) expect(g.height).toBe(c.height);
  });

  it("draws straight, fork and tail connections with their ids, and the add button at the lane's end", () => {
    const g = layoutTimelineGraph([...main, tl("x", 1, "b")], [...mainEvents, ev("x1", "x", 0)], 1, []);
    expect(g.connections.map((c) => [c.id, c.type])).toEqual([
      ["s-a-b", "straight"],
      ["s-b-c", "straight"],
      ["f-x", "fork"],
      ["t-x", "tail"],
      ["t-m", "tail"],
    ]);
    expect(g.connections.find((c) => c.id === "s-b-c")).toMatchObject({ childEventId: "c", timelineId: "m" });
    expect(g.connections.find((c) => c.id === "f-x")).toMatchObject({
      fromX: 148,
      fromY: 50,
      toX: 256,
      toY: 150,
      color: "#x",
    });
    expect(g.addButtons).toEqual([
      { timelineId: "x", x: 364, y: 150, color: "#x" },
      { timelineId: "m", x: 364, y: 50, color: "#m" },
    ]);
    expect(g.labels.find((l) => l.timelineId === "x")?.branchFromLabel).toBe("B");
    expect(g.labels.find((l) => l.timelineId === "m")?.branchFromLabel).toBeNull();
  });

  it("labels an unnamed timeline by its sort order and a lost fork without a branch tag", () => {
    const g = layoutTimelineGraph([tl("u", 4, "missing", "")], [], 1, []);
    expect(g.labels[0]).toMatchObject({ name: "T5", branchFromLabel: null });
  });

  it("draws a link only when both events have nodes, and marks both", () => {
    const links = [
      { event_id_a: "a", event_id_b: "x1" },
      { event_id_a: "b", event_id_b: "nowhere" },
    ];
    const g = layoutTimelineGraph([...main, tl("x", 1)], [...mainEvents, ev("x1", "x", 0)], 1, links);
    expect(g.eventLinks).toEqual([{ id: "el-a-x1", fromX: 40, fromY: 50, toX: 40, toY: 150 }]);
    expect([...g.linkedEventIds].sort()).toEqual(["a", "x1"]);
  });

  it("ends on a branch that forks from its own events", () => {
    const g = layoutTimelineGraph(
      [tl("m", 0), tl("loop", 1, "l1")],
      [ev("a", "m", 0), ev("l1", "loop", 0)],
      1,
      [],
    );
    expect(g.nodes.map((n) => n.eventId)).toEqual(["a"]);
  });
});

describe("visibleGraph", () => {
  // Ten lanes of 100 events: event i of a lane is at x = 40 + 108 i, lane k at y = 50 + 100 k.
  const lanes = Array.from({ length: 10 }, (_, k) => tl(`l${k}`, k));
  const events = lanes.flatMap((t) => Array.from({ length: 100 }, (_, i) => ev(`${t.id}e${i}`, t.id, i)));
  const links = [
    { event_id_a: "l0e0", event_id_b: "l1e99" },
    { event_id_a: "l0e10", event_id_b: "l1e10" },
  ];
  const graph = layoutTimelineGraph(lanes, events, 1, links);
  const ids = (list: { id?: string; eventId?: string }[]) => list.map((x) => x.eventId ?? x.id);

  it.each([
    {
      name: "a window in the middle of the first lanes",
      area: { left: 5000, top: 0, right: 6000, bottom: 200 },
      drawn: ["l0e46", "l0e55", "l1e50"],
      hidden: ["l0e0", "l0e30", "l0e70", "l1e99", "l5e50", "l9e50"],
      lines: ["s-l0e50-l0e51", "el-l0e0-l1e99"],
      noLines: ["s-l0e2-l0e3", "el-l0e10-l1e10", "s-l9e50-l9e51", "t-l0"],
    },
    {
      name: "the lanes below, at the lanes' ends",
      area: { left: 10000, top: 600, right: 12000, bottom: 700 },
      drawn: ["l6e99", "l7e95"],
      hidden: ["l0e99", "l1e99", "l6e80"],
      lines: ["t-l6", "s-l6e98-l6e99"],
      noLines: ["t-l0", "el-l0e0-l1e99", "s-l8e98-l8e99"],
    },
  ])("$name", (c) => {
    const g = visibleGraph(graph, c.area, new Set(["l9e0"]));
    const nodes = ids(g.nodes);
    const lines = [...ids(g.connections), ...ids(g.eventLinks)];
    for (const id of [...c.drawn, "l9e0"]) expect(nodes, id).toContain(id);
    for (const id of c.hidden) expect(nodes, id).not.toContain(id);
    for (const id of c.lines) expect(lines, id).toContain(id);
    for (const id of c.noLines) expect(lines, id).not.toContain(id);
    expect(g.nodes.length).toBeLessThan(100);
  });

  it("keeps the whole graph when the area holds it", () => {
    const small = layoutTimelineGraph(main, mainEvents, 1, []);
    const g = visibleGraph(small, { left: -512, top: -512, right: 1536, bottom: 1024 }, new Set());
    expect(g.nodes).toBe(small.nodes);
    expect(g.connections).toBe(small.connections);
  });
});

describe("connectionPath and zoom", () => {
  it("curves a fork and keeps lines straight", () => {
    expect(connectionPath({ fromX: 0, fromY: 50, toX: 100, toY: 150, type: "fork" })).toBe(
      "M0,50C40,50 60,150 100,150",
    );
    expect(connectionPath({ fromX: 0, fromY: 50, toX: 100, toY: 50, type: "tail" })).toBe("M0,50L100,50");
  });
  it.each([
    [0.1, 0.3],
    [1.234, 1.23],
    [5, 3],
    [1 + 0.1, 1.1],
  ])("clamps and rounds %f to %f", (z, want) => expect(clampTimelineZoom(z)).toBe(want));
});

describe("delete confirmation of the panel", () => {
  it.each([
    [{ kind: "event" as const, id: "e", name: "Ball" }, "Delete event?", 'delete "Ball"?'],
    [{ kind: "timeline" as const, id: "t", name: "" }, "Delete timeline?", "delete this timeline?"],
  ])("asks about %j", (pending, title, part) => {
    const q = deleteQuestion(pending);
    expect(q.title).toBe(title);
    expect(q.message).toContain(part);
    expect(q.message).toMatch(/This action cannot be undone\.$/);
  });
});
