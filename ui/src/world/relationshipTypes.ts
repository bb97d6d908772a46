// How relationships are shown: each type's label and colour, the phrases that
// turn a relationship into a sentence, and the lenses that group the types.
import type { Relationship, RelationshipPhase } from "./types";

export type RelationshipTypeInfo = { value: string; label: string; color: string };

/** In the order every list of types offers them. */
export const RELATIONSHIP_TYPES: readonly RelationshipTypeInfo[] = [
  { value: "ally", label: "Ally", color: "#4ade80" },
  { value: "friend", label: "Friend", color: "#4ade80" },
  { value: "rival", label: "Rival", color: "#f87171" },
  { value: "romantic", label: "Romantic", color: "#f472b6" },
  { value: "spouse", label: "Spouse", color: "#f472b6" },
  { value: "sibling", label: "Sibling", color: "#60a5fa" },
  { value: "parent", label: "Parent", color: "#a78bfa" },
  { value: "child", label: "Child", color: "#a78bfa" },
  { value: "grandparent", label: "Grandparent", color: "#a78bfa" },
  { value: "mentor", label: "Mentor", color: "#34d399" },
  { value: "suspect", label: "Suspect", color: "#fb923c" },
  { value: "victim", label: "Victim", color: "#ef4444" },
  { value: "witness", label: "Witness", color: "#a3e635" },
  { value: "accomplice", label: "Accomplice", color: "#f97316" },
  { value: "employer", label: "Employer", color: "#38bdf8" },
  { value: "enemy", label: "Enemy", color: "#dc2626" },
  { value: "custom", label: "Custom", color: "#636780" },
];

/** The types offered when a relationship is made or changed: "child" is written as "parent" the other way. */
export const CHOOSABLE_RELATIONSHIP_TYPES = RELATIONSHIP_TYPES.filter((t) => t.value !== "child");

const BY_VALUE = new Map(RELATIONSHIP_TYPES.map((t) => [t.value, t]));
const CUSTOM_COLOR = "#636780";

export const relationshipColor = (type: string): string => BY_VALUE.get(type)?.color ?? CUSTOM_COLOR;
export const relationshipLabel = (type: string): string => BY_VALUE.get(type)?.label ?? type;

/** Read as: a, phrase, b. Exactly these types are directed. */
export const DIRECTED_PHRASES: Readonly<Record<string, string>> = {
  parent: "is parent of",
  child: "is child of",
  grandparent: "is grandparent of",
  mentor: "is mentor to",
  suspect: "is suspect in case of",
  victim: "is victim of",
  witness: "is witness to",
  employer: "is employer of",
};

export const PLURAL_PHRASES: Readonly<Record<string, string>> = {
  ally: "allies",
  friend: "friends",
  rival: "rivals",
  romantic: "romantic partners",
  spouse: "spouses",
  sibling: "siblings",
  accomplice: "accomplices",
  enemy: "enemies",
};

export const isDirectedType = (type: string): boolean => Object.hasOwn(DIRECTED_PHRASES, type);

type SentenceParts = Pick<Relationship, "bidirectional" | "label" | "type"> & {
  character_a_name?: string | null;
  character_b_name?: string | null;
};

/** One relationship as a sentence; `shownType` is the selected phase's type, when one is selected. */
export function relationshipSentence(rel: SentenceParts, shownType?: string | null): string {
  const a = rel.character_a_name || "?";
  const b = rel.character_b_name || "?";
  const type = shownType ?? rel.type;
  const plural = Object.hasOwn(PLURAL_PHRASES, type) ? PLURAL_PHRASES[type] : undefined;
  const directed = Object.hasOwn(DIRECTED_PHRASES, type) ? DIRECTED_PHRASES[type] : undefined;
  if (rel.bidirectional) {
    if (plural) return `${a} & ${b} are ${plural}`;
    return rel.label ? `${a} & ${b} — ${rel.label}` : `${a} & ${b} — ${type}`;
  }
  if (directed) return `${a} ${directed} ${b}`;
  return rel.label ? `${a} — ${rel.label} — ${b}` : `${a} → ${b} (${type})`;
}

export type LensLayout = "network" | "family" | "organisation";

export type Lens = {
  id: string;
  label: string;
  /** Null keeps every type. */
  types: readonly string[] | null;
  layout: LensLayout;
  tab: boolean;
};

/** In tab order; the lenses that are no tab still group the types of the change editor. */
export const LENSES: readonly Lens[] = [
  { id: "all", label: "Network", types: null, layout: "network", tab: true },
  {
    id: "family",
    label: "Family",
    types: ["parent", "child", "sibling", "romantic", "spouse", "grandparent"],
    layout: "family",
    tab: true,
  },
  {
    id: "professional",
    label: "Organisation",
    types: ["employer", "mentor", "accomplice"],
    layout: "organisation",
    tab: true,
  },
  {
    id: "emotional",
    label: "Emotional",
    types: ["friend", "ally", "rival", "romantic", "enemy"],
    layout: "network",
    tab: false,
  },
  { id: "story", label: "Story", types: ["suspect", "victim", "witness"], layout: "network", tab: false },
];

/** Whether a lens keeps a relationship: by its own type, or by the type of any of its phases. */
export function lensKeeps(
  lens: Lens,
  rel: Pick<Relationship, "id" | "type">,
  phases: readonly Pick<RelationshipPhase, "relationship_id" | "type">[] = [],
): boolean {
  const types = lens.types;
  if (!types) return true;
  return (
    types.includes(rel.type) || phases.some((p) => p.relationship_id === rel.id && types.includes(p.type))
  );
}
