// Which phase of each relationship the story slider shows, and how parallel
// relationships between one pair are drawn side by side.
import type { Relationship, RelationshipPhase } from "../types";
import { isDirectedType } from "./relationshipTypes";

/** The phase index for slider value v (0..1) among n phases. */
export const phaseIndexAt = (v: number, n: number): number => Math.max(0, Math.min(Math.floor(v * n), n - 1));

/** The slider value that shows phase `index` of n. */
export const sliderValueFor = (index: number, n: number): number => (n > 1 ? index / (n - 1) : 0);

/** The slider value for a pointer at `x` over a track from `left` of width `width`. */
export const sliderValueAtPointer = (x: number, left: number, width: number): number =>
  width > 0 ? Math.max(0, Math.min(1, (x - left) / width)) : 0;

export type ShownRelationship = {
  relationship: Relationship;
  type: string;
  label: string;
  /** Drawn with an arrowhead at its character b. */
  directed: boolean;
};

export function phasesByRelationship(phases: readonly RelationshipPhase[]): Map<string, RelationshipPhase[]> {
  const by = new Map<string, RelationshipPhase[]>();
  for (const p of phases) {
    const list = by.get(p.relationship_id);
    if (list) list.push(p);
    else by.set(p.relationship_id, [p]);
  }
  for (const list of by.values()) list.sort((x, y) => x.sort_order - y.sort_order);
  return by;
}

/**
 * Each relationship as the slider shows it. Without any phase in the project
 * the relationship's own fields and direction hold; with phases the shown type
 * decides the direction.
 */
export function shownRelationships(
  relationships: readonly Relationship[],
  phases: readonly RelationshipPhase[],
  v: number,
): ShownRelationship[] {
  const anyPhase = phases.length > 0;
  const by = phasesByRelationship(phases);
  return relationships.map((r) => {
    if (!anyPhase) return { relationship: r, type: r.type, label: r.label, directed: !r.bidirectional };
    const list = by.get(r.id);
    const shown = list && list.length > 0 ? list[phaseIndexAt(v, list.length)] : r;
    return { relationship: r, type: shown.type, label: shown.label, directed: isDirectedType(shown.type) };
  });
}

export type EdgeLine = { id: string; x1: number; y1: number; x2: number; y2: number };

type Point = { x: number; y: number };

/**
 * Lines of every relationship: those between one pair form a bundle running
 * from the first one's a to its b; the k-th of n is shifted sideways by
 * (k − (n − 1) / 2) × 5 and each end is pulled in by its node's radius.
 */
export function bundleKey(a: string, b: string): string {
  return a < b ? `${a}|${b}` : `${b}|${a}`;
}

export function edgeLines(
  relationships: readonly Pick<Relationship, "id" | "character_a_id" | "character_b_id">[],
  position: (id: string) => Point | undefined,
  radius: (id: string) => number,
): EdgeLine[] {
  const bundles = new Map<string, (typeof relationships)[number][]>();
  for (const r of relationships) {
    const key = bundleKey(r.character_a_id, r.character_b_id);
    const list = bundles.get(key);
    if (list) list.push(r);
    else bundles.set(key, [r]);
  }
  const out: EdgeLine[] = [];
  for (const list of bundles.values()) {
    const first = list[0];
    const from = position(first.character_a_id);
    const to = position(first.character_b_id);
    if (!from || !to) continue;
    const dx0 = to.x - from.x;
    const dy0 = to.y - from.y;
    const len = Math.hypot(dx0, dy0) || 1;
    const dx = dx0 / len;
    const dy = dy0 / len;
    const rFrom = radius(first.character_a_id);
    const rTo = radius(first.character_b_id);
    const n = list.length;
    list.forEach((r, k) => {
      const off = (k - (n - 1) / 2) * 5;
      const nx = -dy * off;
      const ny = dx * off;
      const start = { x: from.x + dx * rFrom + nx, y: from.y + dy * rFrom + ny };
      const end = { x: to.x - dx * rTo + nx, y: to.y - dy * rTo + ny };
      // A relationship drawn against its bundle's direction runs from b's end to a's.
      const forward = r.character_a_id === first.character_a_id;
      out.push(
        forward
          ? { id: r.id, x1: start.x, y1: start.y, x2: end.x, y2: end.y }
          : { id: r.id, x1: end.x, y1: end.y, x2: start.x, y2: start.y },
      );
    });
  }
  return out;
}
