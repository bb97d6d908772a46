// The family tree: parents above their children, couples side by side, one tidy
// tree per family. Every walk marks what it placed, so a parent cycle in the
// data ends instead of recursing for ever.
import { hierarchy, tree, type HierarchyPointNode } from "d3-hierarchy";
import type { RelationEdge } from "./relationshipTypes";

export const FAMILY_TYPES = ["parent", "child", "sibling", "romantic", "spouse", "grandparent"];
export const FAMILY_RADIUS = 18;
const CELL = 120;
const PARTNER_HALF = 50;
const MIN_GAP = 2 * FAMILY_RADIUS + 20;

export type FamilyNode = { id: string; x: number; y: number };
export type FamilyCouple = { first: string; partner: string; type: "spouse" | "romantic"; midX: number };
export type FamilyLayout = {
  nodes: FamilyNode[];
  couples: { x1: number; x2: number; y: number; type: "spouse" | "romantic" }[];
  connectors: string[];
};

type TreeDatum = {
  id: string;
  partner: string | null;
  coupleType: "spouse" | "romantic";
  children: TreeDatum[];
};

const pushOnce = (map: Map<string, string[]>, key: string, value: string) => {
  const list = map.get(key) ?? map.set(key, []).get(key)!;
  if (!list.includes(value)) list.push(value);
};

export function layoutFamilyTree(relationships: readonly RelationEdge[]): FamilyLayout {
  const rels = relationships.filter((r) => FAMILY_TYPES.includes(r.type) && r.a !== r.b);
  const people: string[] = [];
  for (const r of rels) for (const c of [r.a, r.b]) if (!people.includes(c)) people.push(c);
  if (people.length === 0) return { nodes: [], couples: [], connectors: [] };

  const parents = new Map<string, string[]>();
  const children = new Map<string, string[]>();
  const addParent = (parent: string, child: string) => {
    pushOnce(parents, child, parent);
    pushOnce(children, parent, child);
  };
  const partner = new Map<string, string>();
  const partnerType = new Map<string, "spouse" | "romantic">();
  const setPartner = (x: string, y: string, type: "spouse" | "romantic") => {
    partner.set(x, y);
    partnerType.set(x, type);
  };
  for (const r of rels) {
    if (r.type === "parent" || r.type === "grandparent") addParent(r.a, r.b);
    else if (r.type === "child") addParent(r.b, r.a);
    else if (r.type === "spouse") {
      setPartner(r.a, r.b, "spouse");
      setPartner(r.b, r.a, "spouse");
    } else if (r.type === "romantic") {
      if (!partner.has(r.a)) setPartner(r.a, r.b, "romantic");
      if (!partner.has(r.b)) setPartner(r.b, r.a, "romantic");
    }
  }
  // Two parents of one child without partners of their own are drawn as a couple.
  for (const c of people) {
    const ps = parents.get(c) ?? [];
    if (ps.length < 2) continue;
    for (const p of ps) {
      if (partner.has(p)) continue;
      const other = ps.find((q) => q !== p && !partner.has(q)) ?? ps.find((q) => q !== p)!;
      setPartner(p, other, "spouse");
      if (!partner.has(other)) setPartner(other, p, "spouse");
    }
  }

  const placed = new Set<string>();
  const build = (id: string): TreeDatum => {
    placed.add(id);
    const mate = partner.get(id);
    const withPartner = mate !== undefined && !placed.has(mate) ? mate : null;
    if (withPartner) placed.add(withPartner);
    const node: TreeDatum = {
      id,
      partner: withPartner,
      coupleType: partnerType.get(id) ?? "spouse",
      children: [],
    };
    const kids = [...(children.get(id) ?? [])];
    if (withPartner) for (const k of children.get(withPartner) ?? []) if (!kids.includes(k)) kids.push(k);
    for (const k of kids) if (!placed.has(k)) node.children.push(build(k));
    return node;
  };
  const roots = people.filter((p) => !(parents.get(p)?.length ?? 0));
  const trees: TreeDatum[] = [];
  for (const r of roots.length ? roots : [people[0]]) if (!placed.has(r)) trees.push(build(r));
  for (const p of people) if (!placed.has(p)) trees.push(build(p));

  const pos = new Map<string, { x: number; y: number }>();
  const couples: FamilyCouple[] = [];
  const links: { from: HierarchyPointNode<TreeDatum>; to: HierarchyPointNode<TreeDatum> }[] = [];
  const width = (d: TreeDatum) => (d.partner ? 1.8 : 1);
  const layout = tree<TreeDatum>()
    .nodeSize([CELL, CELL])
    .separation((a, b) => (width(a.data) + width(b.data)) / 2 + (a.parent === b.parent ? 0 : 0.2));
  let start = 0;
  for (const t of trees) {
    const root = layout(hierarchy(t));
    const all = root.descendants();
    const left = Math.min(...all.map((n) => n.x));
    const shift = start + 40 - left;
    let right = -Infinity;
    for (const n of all) {
      const mid = n.x + shift;
      const y = n.depth * CELL + 60;
      if (n.data.partner) {
        pos.set(n.data.id, { x: mid - PARTNER_HALF, y });
        pos.set(n.data.partner, { x: mid + PARTNER_HALF, y });
        couples.push({ first: n.data.id, partner: n.data.partner, type: n.data.coupleType, midX: mid });
      } else pos.set(n.data.id, { x: mid, y });
      right = Math.max(right, mid);
      if (n.parent) links.push({ from: n.parent, to: n });
    }
    start = right + 50 + CELL;
  }

  // Spread crowded rows: a node closer than two radii and 20 to its left neighbour moves right, with all after it.
  const rows = new Map<number, string[]>();
  for (const [id, p] of pos) {
    const key = Math.round(p.y);
    (rows.get(key) ?? rows.set(key, []).get(key)!).push(id);
  }
  for (const ids of rows.values()) {
    ids.sort((x, y) => pos.get(x)!.x - pos.get(y)!.x);
    for (let i = 1; i < ids.length; i++) {
      const short = MIN_GAP - (pos.get(ids[i])!.x - pos.get(ids[i - 1])!.x);
      if (short > 0) for (let j = i; j < ids.length; j++) pos.get(ids[j])!.x += short;
    }
  }
  const coupleOf = new Map(couples.map((c) => [c.first, c]));
  for (const c of couples) c.midX = pos.get(c.first)!.x + PARTNER_HALF;
  const anchorX = (id: string) => coupleOf.get(id)?.midX ?? pos.get(id)!.x;

  const connectors: string[] = [];
  const byParent = new Map<string, string[]>();
  for (const l of links) pushOnce(byParent, l.from.data.id, l.to.data.id);
  for (const [parent, kids] of byParent) {
    const px = anchorX(parent);
    const bottom = pos.get(parent)!.y + FAMILY_RADIUS;
    const top = pos.get(kids[0])!.y - FAMILY_RADIUS;
    const mid = (bottom + top) / 2;
    if (kids.length === 1) {
      const k = pos.get(kids[0])!;
      connectors.push(`M${px},${bottom}V${mid}H${k.x}V${k.y - FAMILY_RADIUS}`);
      continue;
    }
    const xs = kids.map((k) => pos.get(k)!.x);
    const lo = Math.min(px, ...xs);
    const hi = Math.max(px, ...xs);
    let d = `M${px},${bottom}V${mid}M${lo},${mid}H${hi}`;
    for (const k of kids) d += `M${pos.get(k)!.x},${mid}V${pos.get(k)!.y - FAMILY_RADIUS}`;
    connectors.push(d);
  }

  return {
    nodes: people.filter((p) => pos.has(p)).map((id) => ({ id, ...pos.get(id)! })),
    couples: couples.map((c) => ({
      x1: pos.get(c.first)!.x + FAMILY_RADIUS,
      x2: pos.get(c.partner)!.x - FAMILY_RADIUS,
      y: pos.get(c.first)!.y,
      type: c.type,
    })),
    connectors,
  };
}
