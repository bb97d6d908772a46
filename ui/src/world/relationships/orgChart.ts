// The organisation chart: employers and mentors above those they employ or
// guide, accomplices beside each other, one cluster per connected group.
import type { RelationEdge } from "./relationshipTypes";

export const BADGE_W = 160;
export const BADGE_H = 44;
const GAP_X = 40;
const ROW = 124; // badge height plus the 80 between rows
const CLUSTER_GAP = 60;

export type OrgBadge = { id: string; x: number; y: number; rank: number };
export type OrgLink = { id: string; type: string; path: string; from: string; to: string };
export type OrgLayout = { badges: OrgBadge[]; links: OrgLink[]; types: string[] };

const isVertical = (t: string) => t === "employer" || t === "mentor";

/**
 * Ranks of one cluster by longest path from its top characters. The map's order
 * is the order in which the characters first got a rank.
 */
export function rankCluster(members: readonly string[], links: readonly RelationEdge[]): Map<string, number> {
  const inCluster = new Set(members);
  const down = new Map<string, string[]>();
  const hasBoss = new Set<string>();
  for (const l of links) {
    if (!isVertical(l.type) || !inCluster.has(l.a) || !inCluster.has(l.b) || l.a === l.b) continue;
    (down.get(l.a) ?? down.set(l.a, []).get(l.a)!).push(l.b);
    hasBoss.add(l.b);
  }
  const rank = new Map<string, number>();
  const queue: string[] = [];
  for (const m of members)
    if (!hasBoss.has(m)) {
      rank.set(m, 0);
      queue.push(m);
    }
  // No path without a cycle is longer than the cluster has members, so a rank is
  // never raised beyond that: each raise goes up by one, and the walk ends.
  const cap = members.length - 1;
  for (let head = 0; head < queue.length; head++) {
    const c = queue[head];
    const r = rank.get(c)!;
    for (const s of down.get(c) ?? []) {
      if (r + 1 > (rank.get(s) ?? -1) && r + 1 <= cap) {
        rank.set(s, r + 1);
        queue.push(s);
      }
    }
  }
  for (const m of members) if (!rank.has(m)) rank.set(m, 0);
  // A lone top character that only has accomplices stands beside them.
  for (const m of members) {
    if (rank.get(m) !== 0 || (down.get(m)?.length ?? 0) > 0) continue;
    let best = 0;
    for (const l of links) {
      if (l.type !== "accomplice") continue;
      const other = l.a === m ? l.b : l.b === m ? l.a : null;
      if (other && inCluster.has(other)) best = Math.max(best, rank.get(other) ?? 0);
    }
    if (best > 0) rank.set(m, best);
  }
  return rank;
}

/** Characters joined by any link, found breadth-first in order of first appearance. */
export function findClusters(order: readonly string[], links: readonly RelationEdge[]): string[][] {
  const adj = new Map<string, string[]>();
  for (const l of links) {
    (adj.get(l.a) ?? adj.set(l.a, []).get(l.a)!).push(l.b);
    (adj.get(l.b) ?? adj.set(l.b, []).get(l.b)!).push(l.a);
  }
  const seen = new Set<string>();
  const clusters: string[][] = [];
  for (const start of order) {
    if (seen.has(start)) continue;
    const cluster = [start];
    seen.add(start);
    for (let i = 0; i < cluster.length; i++)
      for (const n of adj.get(cluster[i]) ?? [])
        if (!seen.has(n)) {
          seen.add(n);
          cluster.push(n);
        }
    clusters.push(cluster);
  }
  return clusters;
}

export function layoutOrgChart(relationships: readonly RelationEdge[]): OrgLayout {
  const links = relationships.filter((r) => isVertical(r.type) || r.type === "accomplice");
  const order: string[] = [];
  for (const l of links) for (const c of [l.a, l.b]) if (!order.includes(c)) order.push(c);
  const neighbours = new Map<string, string[]>();
  for (const l of links) {
    (neighbours.get(l.a) ?? neighbours.set(l.a, []).get(l.a)!).push(l.b);
    (neighbours.get(l.b) ?? neighbours.set(l.b, []).get(l.b)!).push(l.a);
  }

  type Placed = {
    members: string[];
    pos: Map<string, { x: number; y: number; rank: number }>;
    w: number;
    h: number;
  };
  const clusters: Placed[] = findClusters(order, links).map((members) => {
    const rank = rankCluster(members, links);
    // Rows in the order the characters first got their rank (breadth-first from the top).
    const top = Math.max(0, ...rank.values());
    const rows: string[][] = Array.from({ length: top + 1 }, () => []);
    for (const [m, r] of rank) rows[r].push(m);
    const place = new Map<string, number>();
    const renumber = () => rows.forEach((row) => row.forEach((m, i) => place.set(m, i)));
    renumber();
    for (let sweep = 0; sweep < 6; sweep++) {
      const ranks = sweep % 2 === 0 ? rows.map((_, i) => i) : rows.map((_, i) => rows.length - 1 - i);
      for (const r of ranks) {
        const score = new Map<string, number>();
        for (const m of rows[r]) {
          const ns = (neighbours.get(m) ?? []).filter((n) => place.has(n));
          score.set(m, ns.length ? ns.reduce((s, n) => s + place.get(n)!, 0) / ns.length : place.get(m)!);
        }
        rows[r].sort((x, y) => score.get(x)! - score.get(y)!);
        renumber();
      }
    }
    const rowWidth = (n: number) => n * BADGE_W + (n - 1) * GAP_X;
    const w = Math.max(...rows.map((row) => rowWidth(row.length)));
    const pos = new Map<string, { x: number; y: number; rank: number }>();
    rows.forEach((row, r) => {
      const left = (w - rowWidth(row.length)) / 2;
      row.forEach((m, k) =>
        pos.set(m, { x: left + BADGE_W / 2 + k * (BADGE_W + GAP_X), y: r * ROW + 22, rank: r }),
      );
    });
    return { members, pos, w, h: (top + 1) * ROW };
  });

  // Largest first, left to right, wrapping at a width that keeps the chart roughly square.
  const sorted = clusters
    .map((c, i) => ({ c, i }))
    .sort((x, y) => y.c.w * y.c.h - x.c.w * x.c.h || x.i - y.i)
    .map((e) => e.c);
  const area = sorted.reduce((s, c) => s + (c.w + CLUSTER_GAP) * (c.h + CLUSTER_GAP), 0);
  const limit = Math.max(1.3 * Math.sqrt(area), Math.max(0, ...sorted.map((c) => c.w)) + CLUSTER_GAP);
  const badges: OrgBadge[] = [];
  let x = 0;
  let y = 0;
  let rowH = 0;
  for (const c of sorted) {
    if (x > 0 && x + c.w > limit) {
      x = 0;
      y += rowH + CLUSTER_GAP;
      rowH = 0;
    }
    for (const [id, p] of c.pos) badges.push({ id, x: x + p.x, y: y + p.y, rank: p.rank });
    x += c.w + CLUSTER_GAP;
    rowH = Math.max(rowH, c.h);
  }

  const at = new Map(badges.map((b) => [b.id, b]));
  const drawn: OrgLink[] = [];
  for (const l of links) {
    const a = at.get(l.a);
    const b = at.get(l.b);
    if (!a || !b || l.a === l.b) continue;
    let path: string;
    if (isVertical(l.type)) {
      const aBottom = a.y + BADGE_H / 2;
      const bTop = b.y - BADGE_H / 2;
      const mid = (aBottom + bTop) / 2;
      path = `M${a.x},${aBottom}V${mid}H${b.x}V${bTop}`;
    } else if (Math.abs(a.y - b.y) <= 5) {
      const [left, right] = a.x <= b.x ? [a, b] : [b, a];
      path = `M${left.x + BADGE_W / 2},${left.y}H${right.x - BADGE_W / 2}`;
    } else {
      const [upper, lower] = a.y < b.y ? [a, b] : [b, a];
      const reach = Math.max(upper.x, lower.x) + BADGE_W / 2 + 30;
      path = `M${upper.x + BADGE_W / 2},${upper.y}H${reach}V${lower.y}H${lower.x + BADGE_W / 2}`;
    }
    drawn.push({ id: l.id, type: l.type, path, from: l.a, to: l.b });
  }
  const types = ["employer", "mentor", "accomplice"].filter((t) => links.some((l) => l.type === t));
  return { badges, links: drawn, types };
}
