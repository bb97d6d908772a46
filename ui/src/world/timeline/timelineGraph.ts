// The timeline panel's drawing: every timeline a horizontal lane, branches on
// lanes of their own leaving their fork event in a curve, links between events.
import type { EventLink, Timeline, TimelineEvent } from "./types";

export const NODE_SIZE = 28;
export const LEFT_MARGIN = 40;
export const LANE_Y0 = 50;
export const LANE_GAP = 100;
export const ADD_REACH = 32;
export const ZOOM_MIN = 0.3;
export const ZOOM_MAX = 3;
export const ZOOM_STEP = 0.1;
export const WHEEL_FACTOR = 0.005;

export const eventStep = (zoom: number): number => Math.round(80 * zoom) + NODE_SIZE;
export const clampTimelineZoom = (z: number): number =>
  Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z)) * 100) / 100;

export type GraphNode = {
  eventId: string;
  timelineId: string;
  x: number;
  y: number;
  color: string;
  name: string;
  description: string;
};
export type GraphConnection = {
  id: string;
  fromX: number;
  fromY: number;
  toX: number;
  toY: number;
  color: string;
  type: "straight" | "fork" | "tail";
  childEventId?: string;
  timelineId?: string;
};
export type GraphAddButton = { timelineId: string; x: number; y: number; color: string };
export type GraphLabel = {
  timelineId: string;
  name: string;
  color: string;
  branchFromLabel: string | null;
  x: number;
  y: number;
};
export type GraphLink = { id: string; fromX: number; fromY: number; toX: number; toY: number };
export type TimelineGraph = {
  nodes: GraphNode[];
  connections: GraphConnection[];
  addButtons: GraphAddButton[];
  labels: GraphLabel[];
  eventLinks: GraphLink[];
  linkedEventIds: Set<string>;
  width: number;
  height: number;
};

const bySort = <T extends { sort_order: number }>(a: T, b: T) => a.sort_order - b.sort_order;

export function layoutTimelineGraph(
  timelines: readonly Timeline[],
  events: readonly TimelineEvent[],
  zoom: number,
  links: readonly EventLink[],
): TimelineGraph {
  const step = eventStep(zoom);
  const eventById = new Map(events.map((e) => [e.id, e]));
  const eventsOf = new Map<string, TimelineEvent[]>();
  for (const e of events)
    (eventsOf.get(e.timeline_id) ?? eventsOf.set(e.timeline_id, []).get(e.timeline_id)!).push(e);
  for (const list of eventsOf.values()) list.sort(bySort);

  const forks = new Map<string, Timeline[]>();
  for (const t of timelines)
    if (t.branch_from_event_id && eventById.has(t.branch_from_event_id))
      (
        forks.get(t.branch_from_event_id) ??
        forks.set(t.branch_from_event_id, []).get(t.branch_from_event_id)!
      ).push(t);
  const roots = timelines
    .filter((t) => !t.branch_from_event_id || !eventById.has(t.branch_from_event_id))
    .sort(bySort);

  const out: TimelineGraph = {
    nodes: [],
    connections: [],
    addButtons: [],
    labels: [],
    eventLinks: [],
    linkedEventIds: new Set(),
    width: 0,
    height: 0,
  };
  const nodeAt = new Map<string, GraphNode>();
  const placedTimelines = new Set<string>();
  let lane = 0;
  let lanes = 0;
  let maxX = 0;

  const place = (t: Timeline, x0: number, laneIndex: number) => {
    // A timeline forked (through bad data) from its own events is drawn once.
    if (placedTimelines.has(t.id)) return;
    placedTimelines.add(t.id);
    lanes = Math.max(lanes, laneIndex + 1);
    const y = LANE_Y0 + LANE_GAP * laneIndex;
    const list = eventsOf.get(t.id) ?? [];
    const isBranch = !!t.branch_from_event_id && eventById.has(t.branch_from_event_id);
    out.labels.push({
      timelineId: t.id,
      name: t.name !== "" ? t.name : `T${t.sort_order + 1}`,
      color: t.color,
      branchFromLabel: isBranch ? eventById.get(t.branch_from_event_id!)!.name : null,
      x: x0,
      y,
    });
    list.forEach((e, i) => {
      const node: GraphNode = {
        eventId: e.id,
        timelineId: t.id,
        x: x0 + i * step,
        y,
        color: t.color,
        name: e.name,
        description: e.description,
      };
      nodeAt.set(e.id, node);
      out.nodes.push(node);
      maxX = Math.max(maxX, node.x);
      if (i > 0) {
        const prev = list[i - 1];
        out.connections.push({
          id: `s-${prev.id}-${e.id}`,
          fromX: node.x - step,
          fromY: y,
          toX: node.x,
          toY: y,
          color: t.color,
          type: "straight",
          childEventId: e.id,
          timelineId: t.id,
        });
      }
    });
    for (let i = list.length - 1; i >= 0; i--) {
      for (const branch of forks.get(list[i].id) ?? []) {
        if (placedTimelines.has(branch.id)) continue;
        lane += 1;
        const forkX = x0 + i * step;
        const branchY = LANE_Y0 + LANE_GAP * lane;
        const first = (eventsOf.get(branch.id) ?? [])[0];
        if (first)
          out.connections.push({
            id: `f-${branch.id}`,
            fromX: forkX,
            fromY: y,
            toX: forkX + step,
            toY: branchY,
            color: branch.color,
            type: "fork",
          });
        place(branch, forkX + step, lane);
      }
    }
    const end = x0 + list.length * step;
    if (list.length > 0)
      out.connections.push({
        id: `t-${t.id}`,
        fromX: end - step,
        fromY: y,
        toX: end,
        toY: y,
        color: t.color,
        type: "tail",
      });
    out.addButtons.push({ timelineId: t.id, x: end, y, color: t.color });
    maxX = Math.max(maxX, end + ADD_REACH);
  };

  for (const root of roots) {
    place(root, LEFT_MARGIN, lane);
    lane += 1;
  }

  for (const l of links) {
    const a = nodeAt.get(l.event_id_a);
    const b = nodeAt.get(l.event_id_b);
    if (!a || !b) continue;
    out.eventLinks.push({
      id: `el-${l.event_id_a}-${l.event_id_b}`,
      fromX: a.x,
      fromY: a.y,
      toX: b.x,
      toY: b.y,
    });
    out.linkedEventIds.add(l.event_id_a);
    out.linkedEventIds.add(l.event_id_b);
  }
  out.width = maxX + LEFT_MARGIN;
  out.height = 100 + LANE_GAP * Math.max(0, lanes - 1) + NODE_SIZE;
  return out;
}

/** A rectangle in the graph's own coordinates. */
export type GraphArea = { left: number; top: number; right: number; bottom: number };
export type DrawnGraph = Pick<TimelineGraph, "nodes" | "connections" | "eventLinks">;

// How far an event's drawing reaches from its centre: its name below it, at
// the widest zoom, and the ring of a marked event.
const NODE_REACH = Math.ceil(Math.round(100 * ZOOM_MAX) / 2) + NODE_SIZE;
// Half the widest stroke of a connection (the band that takes its context menu).
const LINE_REACH = 8;

const meets = (a: GraphArea, x0: number, y0: number, x1: number, y1: number, reach: number) =>
  Math.max(x0, x1) + reach >= a.left &&
  Math.min(x0, x1) - reach <= a.right &&
  Math.max(y0, y1) + reach >= a.top &&
  Math.min(y0, y1) - reach <= a.bottom;

/**
 * The part of a laid-out graph that shows within `area`: a long timeline has
 * thousands of events, and only those in view are given elements. The events
 * in `keep` are drawn wherever they are, so a selected or renamed event keeps
 * its element (and its focus or field) while scrolled away.
 */
export function visibleGraph(graph: TimelineGraph, area: GraphArea, keep: ReadonlySet<string>): DrawnGraph {
  const whole =
    area.left <= -NODE_REACH &&
    area.top <= -NODE_REACH &&
    area.right >= graph.width + NODE_REACH &&
    area.bottom >= graph.height + NODE_REACH;
  if (whole) return graph;
  return {
    nodes: graph.nodes.filter((n) => keep.has(n.eventId) || meets(area, n.x, n.y, n.x, n.y, NODE_REACH)),
    connections: graph.connections.filter((c) => meets(area, c.fromX, c.fromY, c.toX, c.toY, LINE_REACH)),
    eventLinks: graph.eventLinks.filter((l) => meets(area, l.fromX, l.fromY, l.toX, l.toY, LINE_REACH)),
  };
}

/** The drawn path of a connection: a line, or for a fork a curve that leaves and arrives level. */
export function connectionPath(c: Pick<GraphConnection, "fromX" | "fromY" | "toX" | "toY" | "type">): string {
  if (c.type !== "fork") return `M${c.fromX},${c.fromY}L${c.toX},${c.toY}`;
  const d = c.toX - c.fromX;
  return `M${c.fromX},${c.fromY}C${c.fromX + 0.4 * d},${c.fromY} ${c.toX - 0.4 * d},${c.toY} ${c.toX},${c.toY}`;
}
