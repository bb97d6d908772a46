// The network map's arrangement: newcomers start on a circle, remembered nodes
// are held where they are, and the force simulation runs its 300 steps at once.
import {
  forceCollide,
  forceLink,
  forceManyBody,
  forceSimulation,
  forceX,
  forceY,
  type SimulationLinkDatum,
  type SimulationNodeDatum,
} from "d3-force";

export const LAYOUT_TICKS = 300;

export type Point = { x: number; y: number };
export type LayoutNode = { id: string; radius: number };
export type LayoutLink = { source: string; target: string };

type SimNode = SimulationNodeDatum & { id: string; radius: number };

/**
 * Positions of all `nodes`. Those in `fixed` keep their place; the others are
 * placed on a circle of radius 0.3 × min(width, height), the first at the top,
 * and then moved by the simulation. Returns every node's position.
 */
export function layoutNetwork(
  nodes: readonly LayoutNode[],
  links: readonly LayoutLink[],
  fixed: ReadonlyMap<string, Point>,
  width: number,
  height: number,
): Map<string, Point> {
  const cx = width / 2;
  const cy = height / 2;
  const ring = 0.3 * Math.min(width, height);
  const newcomers = nodes.filter((n) => !fixed.has(n.id));
  const step = newcomers.length > 0 ? (2 * Math.PI) / newcomers.length : 0;
  const sim: SimNode[] = nodes.map((n) => {
    const held = fixed.get(n.id);
    if (held) return { id: n.id, radius: n.radius, x: held.x, y: held.y, fx: held.x, fy: held.y };
    const i = newcomers.indexOf(n);
    const angle = -Math.PI / 2 + i * step;
    return { id: n.id, radius: n.radius, x: cx + ring * Math.cos(angle), y: cy + ring * Math.sin(angle) };
  });
  if (newcomers.length > 0) {
    const known = new Set(nodes.map((n) => n.id));
    const simLinks: SimulationLinkDatum<SimNode>[] = links
      .filter((l) => known.has(l.source) && known.has(l.target))
      .map((l) => ({ source: l.source, target: l.target }));
    const simulation = forceSimulation(sim)
      .force("charge", forceManyBody<SimNode>().strength(-400))
      .force("x", forceX<SimNode>(cx).strength(0.1))
      .force("y", forceY<SimNode>(cy).strength(0.1))
      .force(
        "link",
        forceLink<SimNode, SimulationLinkDatum<SimNode>>(simLinks)
          .id((d) => d.id)
          .distance(160),
      )
      .force(
        "collide",
        forceCollide<SimNode>().radius((d) => d.radius + 20),
      )
      .velocityDecay(0.6)
      .alphaMin(0.001)
      .stop();
    // The default alpha decay brings alpha from 1 to 0.001 over exactly these steps.
    simulation.tick(LAYOUT_TICKS);
  }
  return new Map(sim.map((n) => [n.id, { x: n.x ?? cx, y: n.y ?? cy }]));
}

export type Transform = { x: number; y: number; k: number };

/**
 * The view that shows every box: the bounds with 60 on every side, scaled to
 * fill the area at most 1.5 times, and centred.
 */
export function fitTransform(
  boxes: readonly { x: number; y: number; r: number }[],
  width: number,
  height: number,
): Transform {
  if (boxes.length === 0 || width <= 0 || height <= 0) return { x: 0, y: 0, k: 1 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const b of boxes) {
    minX = Math.min(minX, b.x - b.r);
    minY = Math.min(minY, b.y - b.r);
    maxX = Math.max(maxX, b.x + b.r);
    maxY = Math.max(maxY, b.y + b.r);
  }
  minX -= 60;
  minY -= 60;
  maxX += 60;
  maxY += 60;
  const k = Math.min(1.5, width / (maxX - minX), height / (maxY - minY));
  return { k, x: width / 2 - k * ((minX + maxX) / 2), y: height / 2 - k * ((minY + maxY) / 2) };
}
