// How relationships are shown: the label and colour of each type, the phrases
// that turn one into a sentence, the lenses that group the types, and node sizes.

import type { Relationship } from "../types";

/** `dash` tells apart by their line the types that share a colour (an SVG dash array). */
export type RelationshipTypeInfo = { value: string; label: string; color: string; dash?: string };

/** A relationship as the layouts take it: two characters and the type between them. */
export type RelationEdge = { id: string; a: string; b: string; type: string };

export const relationEdges = (relationships: readonly Relationship[]): RelationEdge[] =>
  relationships.map((r) => ({ id: r.id, a: r.character_a_id, b: r.character_b_id, type: r.type }));

export const RELATIONSHIP_TYPES: readonly RelationshipTypeInfo[] = [
  { value: "ally", label: "Ally", color: "#4ade80" },
  { value: "friend", label: "Friend", color: "#4ade80", dash: "6 3" },
  { value: "rival", label: "Rival", color: "#f87171" },
  { value: "romantic", label: "Romantic", color: "#f472b6" },
  { value: "spouse", label: "Spouse", color: "#f472b6", dash: "6 3" },
  { value: "sibling", label: "Sibling", color: "#60a5fa" },
  { value: "parent", label: "Parent", color: "#a78bfa" },
  { value: "child", label: "Child", color: "#a78bfa", dash: "2 3" },
  { value: "grandparent", label: "Grandparent", color: "#a78bfa", dash: "6 3" },
  { value: "mentor", label: "Mentor", color: "#34d399" },
  { value: "suspect", label: "Suspect", color: "#fb923c" },
  { value: "victim", label: "Victim", color: "#ef4444" },
  { value: "witness", label: "Witness", color: "#a3e635" },
  { value: "accomplice", label: "Accomplice", color: "#f97316" },
  { value: "employer", label: "Employer", color: "#38bdf8" },
  { value: "enemy", label: "Enemy", color: "#dc2626" },
  { value: "custom", label: "Custom", color: "#636780" },
];

/** The types offered for choice when making or changing a relationship. */
export const CHOOSABLE_TYPES = RELATIONSHIP_TYPES.filter((t) => t.value !== "child");

const BY_VALUE = new Map(RELATIONSHIP_TYPES.map((t) => [t.value, t]));
const CUSTOM_COLOR = "#636780";

export const typeColor = (type: string): string => BY_VALUE.get(type)?.color ?? CUSTOM_COLOR;
export const typeDash = (type: string): string | undefined => BY_VALUE.get(type)?.dash;
export const typeLabel = (type: string): string => BY_VALUE.get(type)?.label ?? type;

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
export const isPluralType = (type: string): boolean => Object.hasOwn(PLURAL_PHRASES, type);

/** A relationship in words; `type` is the one to show (a phase's, or the relationship's own). */
export function relationshipSentence(
  a: string | null | undefined,
  b: string | null | undefined,
  type: string,
  label: string,
  bidirectional: boolean,
): string {
  const A = a ?? "?";
  const B = b ?? "?";
  if (bidirectional) {
    if (isPluralType(type)) return `${A} & ${B} are ${PLURAL_PHRASES[type]}`;
    return `${A} & ${B} — ${label !== "" ? label : type}`;
  }
  if (isDirectedType(type)) return `${A} ${DIRECTED_PHRASES[type]} ${B}`;
  if (label !== "") return `${A} — ${label} — ${B}`;
  return `${A} → ${B} (${type})`;
}

export type LensId = "all" | "family" | "professional" | "emotional" | "story";
export type Lens = {
  id: LensId;
  label: string;
  types: readonly string[] | null;
  layout: "network" | "family" | "organisation";
  tab: boolean;
};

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

/** Whether a lens keeps a relationship: by its own type or the type of any of its phases. */
export function lensKeeps(lens: Lens, relType: string, phaseTypes: readonly string[]): boolean {
  if (!lens.types) return true;
  return lens.types.includes(relType) || phaseTypes.some((t) => lens.types!.includes(t));
}

const ROLE_RADIUS: Readonly<Record<string, number>> = {
  protagonist: 24,
  antagonist: 22,
  foil: 20,
  supporting: 16,
  minor: 12,
  mentioned: 9,
};

export const nodeRadius = (role: string | undefined): number => (role && ROLE_RADIUS[role]) || 14;

/**
 * A whole name in lines of at most `max` characters, broken between words; a
 * word longer than a line is broken inside.
 */
export function nameLines(name: string, max: number): string[] {
  const lines: string[] = [];
  let line = "";
  for (const word of name.trim().split(/\s+/).filter(Boolean)) {
    let rest = [...word];
    if (line && [...line].length + 1 + rest.length <= max) {
      line += " " + word;
      continue;
    }
    if (line) lines.push(line);
    while (rest.length > max) {
      lines.push(rest.slice(0, max).join(""));
      rest = rest.slice(max);
    }
    line = rest.join("");
  }
  if (line) lines.push(line);
  return lines;
}

// Titles and ranks before a name, which a node's initial passes over.
const HONORIFICS = new Set(
  (
    "mr mrs ms miss mx dr doctor prof professor sir dame lady lord rev reverend fr father sister " +
    "capt captain col colonel gen general lt lieutenant sgt sergeant cpl corporal maj major " +
    "insp inspector det detective supt superintendent const constable officer judge " +
    "king queen prince princess duke duchess count countess baron baroness saint " +
    "madame mme mlle monsieur mademoiselle herr frau señor señora"
  ).split(" "),
);

/** The initial of a name, past any title before it: "Mr. Darcy" → "D". */
export function initial(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const first = words.find(
    (w, i) => i === words.length - 1 || !HONORIFICS.has(w.replace(/\.$/, "").toLowerCase()),
  );
  return ([...(first ?? "")][0] ?? "?").toUpperCase();
}
