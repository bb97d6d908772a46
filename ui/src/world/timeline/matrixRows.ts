// The rows of the knowledge matrix: the characters pinned to the timeline in
// their order, then every other character who knows something in it, by name,
// so knowledge written on a character's page is never hidden from the matrix.
import type { Character } from "../types";
import type { KnowledgeEntry, TimelineEntity } from "./types";

export function matrixRows(
  pinned: TimelineEntity[],
  characters: Character[],
  knowledge: KnowledgeEntry[],
): Character[] {
  const byId = new Map(characters.map((c) => [c.id, c]));
  const rows = [...pinned]
    .sort((a, b) => a.sort_order - b.sort_order)
    .flatMap((p) => (byId.has(p.entity_id) ? [byId.get(p.entity_id)!] : []));
  const shown = new Set(rows.map((c) => c.id));
  const knowing = new Set(knowledge.filter((k) => k.entity_type === "character").map((k) => k.entity_id));
  const more = characters
    .filter((c) => knowing.has(c.id) && !shown.has(c.id))
    .sort((a, b) => a.name.localeCompare(b.name));
  return [...rows, ...more];
}
