// How a message's proposals are shown: titles, icons, fields, groups and batch mode.
import type { ToolArguments, ToolProposal } from "./types";

export const PROSE_TOOLS: ReadonlySet<string> = new Set([
  "write_scene",
  "replace_scene_content",
  "insert_into_scene",
]);

const TOOL_TITLES: Record<string, [string, string]> = {
  create_character: ["New Character", "icon-characters"],
  update_character: ["Update Character", "icon-characters"],
  create_relationship: ["New Relationship", "icon-connection"],
  update_relationship: ["Update Relationship", "icon-connection"],
  add_relationship_phase: ["Add Relationship Phase", "icon-connection"],
  delete_relationship: ["Delete Relationship", "icon-connection"],
  create_location: ["New Location", "icon-location"],
  update_location: ["Update Location", "icon-location"],
  create_item: ["New Item", "icon-diamond"],
  update_item: ["Update Item", "icon-diamond"],
  create_book: ["New Book", "icon-book-cover"],
  create_chapter: ["New Chapter", "icon-open-book"],
  create_scene: ["New Scene", "icon-clapper"],
  update_scene_synopsis: ["Update Synopsis", "icon-clapper"],
  write_scene: ["Write Scene", "icon-clapper"],
  replace_scene_content: ["Replace Scene", "icon-clapper"],
  insert_into_scene: ["Insert into Scene", "icon-doc-text"],
  create_timeline_event: ["New Timeline Event", "icon-clock"],
  update_timeline_event: ["Update Timeline Event", "icon-clock"],
  add_knowledge_entry: ["Add Knowledge", "icon-lightbulb"],
  delete_scene: ["Delete Scene", "icon-trash"],
  reorder_scene: ["Move Scene", "icon-arrows-cw"],
  link_entities_to_scene: ["Link to Scene", "icon-attach"],
};

/** What an accepted proposal did, in the past tense of its tool's verb. */
export function acceptedBadge(tool: string): string {
  if (tool.startsWith("update_")) return "Updated";
  if (tool.startsWith("delete_")) return "Deleted";
  if (tool.startsWith("reorder_")) return "Moved";
  if (tool.startsWith("link_")) return "Linked";
  return "Added";
}

export function toolTitle(tool: string): { title: string; icon: string } {
  const known = TOOL_TITLES[tool];
  return known ? { title: known[0], icon: known[1] } : { title: tool, icon: "icon-cog" };
}

const FIELD_LABELS: Record<string, string> = {
  name: "Name",
  title: "Title",
  role: "Role",
  description: "Description",
  appearance: "Appearance",
  personality: "Personality",
  speaking_style: "Speaking Style",
  backstory: "Backstory",
  goals: "Motivations & Beliefs",
  strengths: "Strengths",
  weaknesses: "Weaknesses",
  arc_notes: "Character Arc",
  location_type: "Type",
  item_type: "Type",
  mood: "Mood",
  sensory: "Sensory Details",
  history: "History",
  provenance: "Provenance",
  significance: "Significance",
  book_name: "Book",
  chapter_name: "Chapter",
  character_a: "Character A",
  character_b: "Character B",
  type: "Type",
  current_type: "Current Type",
  label: "Label",
  bidirectional: "Bidirectional",
  synopsis: "Synopsis",
};

const CHARACTER_ORDER = [
  "name",
  "role",
  "description",
  "appearance",
  "personality",
  "speaking_style",
  "strengths",
  "weaknesses",
  "backstory",
  "goals",
  "arc_notes",
];
const LOCATION_ORDER = ["name", "location_type", "description", "mood", "sensory", "history"];
const ITEM_ORDER = ["name", "item_type", "description", "provenance", "significance"];
const FIELD_ORDER: Record<string, string[]> = {
  create_character: CHARACTER_ORDER,
  update_character: CHARACTER_ORDER,
  create_location: LOCATION_ORDER,
  update_location: LOCATION_ORDER,
  create_item: ITEM_ORDER,
  update_item: ITEM_ORDER,
  create_relationship: ["character_a", "character_b", "type", "label", "bidirectional"],
  update_relationship: ["character_a", "character_b", "current_type", "type", "label", "bidirectional"],
  delete_relationship: ["character_a", "character_b", "type"],
  create_book: ["title"],
  create_chapter: ["book_name", "title"],
  create_scene: ["chapter_name", "title"],
  update_scene_synopsis: ["scene_id", "synopsis"],
};

const HIDDEN_FIELDS: ReadonlySet<string> = new Set(["book_id", "chapter_id", "scene_id", "project_id"]);

/** The labelled fields of an entity card: non-empty texts only, in the tool's order. */
export function cardFields(
  tool: string,
  args: ToolArguments,
): Array<{ key: string; label: string; value: string }> {
  const order = FIELD_ORDER[tool] ?? [];
  const keys = [...order.filter((k) => k in args), ...Object.keys(args).filter((k) => !order.includes(k))];
  return keys
    .filter((k) => !HIDDEN_FIELDS.has(k))
    .map((k) => ({ key: k, value: args[k] }))
    .filter((f): f is { key: string; value: string } => typeof f.value === "string" && f.value !== "")
    .map((f) => ({ ...f, label: FIELD_LABELS[f.key] ?? f.key }));
}

const PRIMARY_TOOLS: ReadonlySet<string> = new Set(["create_character", "create_location", "create_item"]);

export type CardPlan =
  | { kind: "group"; primary: number; relationships: number[] }
  | { kind: "prose"; index: number }
  | { kind: "entity"; index: number };

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** Group cards first (each entity with its relationships), then the rest in list order. */
export function planCards(proposals: ToolProposal[]): CardPlan[] {
  const taken = new Set<number>();
  const groups: CardPlan[] = [];
  proposals.forEach((p, i) => {
    const name = text(p.arguments?.name);
    if (!PRIMARY_TOOLS.has(p.tool_name) || name === "") return;
    taken.add(i);
    const lower = name.toLowerCase();
    const relationships: number[] = [];
    proposals.forEach((r, j) => {
      if (taken.has(j) || r.tool_name !== "create_relationship") return;
      const a = text(r.arguments?.character_a).toLowerCase();
      const b = text(r.arguments?.character_b).toLowerCase();
      if (a === lower || b === lower) {
        taken.add(j);
        relationships.push(j);
      }
    });
    groups.push({ kind: "group", primary: i, relationships });
  });
  const rest: CardPlan[] = proposals.flatMap((p, i): CardPlan[] =>
    taken.has(i)
      ? []
      : [PROSE_TOOLS.has(p.tool_name) ? { kind: "prose", index: i } : { kind: "entity", index: i }],
  );
  return [...groups, ...rest];
}

export function isBatchMode(proposals: ToolProposal[]): boolean {
  return proposals.filter((p) => p.status === "proposed" || p.status === "dismissed").length >= 3;
}

export function batchCounts(proposals: ToolProposal[]): { included: number; total: number } {
  const included = proposals.filter((p) => p.status === "proposed").length;
  return { included, total: included + proposals.filter((p) => p.status === "dismissed").length };
}

/** The tool an accept runs: an entity that already exists is updated instead. */
export function toolToRun(p: ToolProposal): string {
  return p.conflict ? p.tool_name.replace(/^create_/, "update_") : p.tool_name;
}

export function cut(textValue: string, max: number): string {
  return textValue.length > max ? `${textValue.slice(0, max)}...` : textValue;
}
