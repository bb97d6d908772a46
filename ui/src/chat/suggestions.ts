// The @-mention suggestion list grouped by kind, in the order the list shows them.
import type { CanonEntitySuggestion } from "./types";

const TYPE_ORDER = ["character", "location", "item", "event"];
const TYPE_LABELS: Record<string, string> = {
  character: "Character",
  location: "Location",
  item: "Item",
  event: "Event",
};

export type SuggestionGroup = {
  type: string;
  heading: string;
  entries: Array<{ entry: CanonEntitySuggestion; index: number }>;
};

/** Groups in the fixed order first, others after; `index` counts through the list as shown. */
export function groupSuggestions(list: CanonEntitySuggestion[]): SuggestionGroup[] {
  const types = [...new Set(list.map((s) => s.entity_type))];
  const ordered = [
    ...TYPE_ORDER.filter((t) => types.includes(t)),
    ...types.filter((t) => !TYPE_ORDER.includes(t)),
  ];
  let index = 0;
  return ordered.map((type) => ({
    type,
    heading: `${TYPE_LABELS[type] ?? type}s`,
    entries: list.filter((s) => s.entity_type === type).map((entry) => ({ entry, index: index++ })),
  }));
}

/** The entries in the order shown, so the arrow keys move through them as seen. */
export function shownOrder(list: CanonEntitySuggestion[]): CanonEntitySuggestion[] {
  return groupSuggestions(list).flatMap((g) => g.entries.map((e) => e.entry));
}
