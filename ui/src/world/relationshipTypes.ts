// Relationship types for the story-bible pages, in terms of their records: the
// types, phrases and lenses themselves live with the relationship graph.
import {
  CHOOSABLE_TYPES,
  lensKeeps as lensKeepsTypes,
  relationshipSentence as sentenceOf,
  typeColor,
  typeLabel,
} from "./relationships/relationshipTypes";
import type { Relationship, RelationshipPhase } from "./types";

export {
  DIRECTED_PHRASES,
  isDirectedType,
  LENSES,
  PLURAL_PHRASES,
  RELATIONSHIP_TYPES,
} from "./relationships/relationshipTypes";
export type { Lens, RelationshipTypeInfo } from "./relationships/relationshipTypes";

/** The types offered when a relationship is made or changed: "child" is written as "parent" the other way. */
export const CHOOSABLE_RELATIONSHIP_TYPES = CHOOSABLE_TYPES;
export const relationshipColor = typeColor;
export const relationshipLabel = typeLabel;

type SentenceParts = Pick<Relationship, "bidirectional" | "label" | "type"> & {
  character_a_name?: string | null;
  character_b_name?: string | null;
};

/** One relationship as a sentence; `shownType` is the selected phase's type, when one is selected. */
export function relationshipSentence(rel: SentenceParts, shownType?: string | null): string {
  return sentenceOf(
    rel.character_a_name || null,
    rel.character_b_name || null,
    shownType ?? rel.type,
    rel.label ?? "",
    rel.bidirectional,
  );
}

/** Whether a lens keeps a relationship: by its own type, or by the type of any of its phases. */
export function lensKeeps(
  lens: Parameters<typeof lensKeepsTypes>[0],
  rel: Pick<Relationship, "id" | "type">,
  phases: readonly Pick<RelationshipPhase, "relationship_id" | "type">[] = [],
): boolean {
  return lensKeepsTypes(
    lens,
    rel.type,
    phases.filter((p) => p.relationship_id === rel.id).map((p) => p.type),
  );
}
