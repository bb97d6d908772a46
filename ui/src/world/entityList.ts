// Searching and grouping the entries of a story-bible list.

export type ListEntry = {
  id: string;
  name: string;
  subtitle?: string;
  group?: string;
  badge?: string;
  badgeClass?: string;
};

export type EntryGroup = { group: string; entries: ListEntry[] };

/** Blank search lists everything; otherwise the lower-cased text, spaces kept, must occur in name, subtitle or group. */
export function filterEntries(entries: ListEntry[], search: string): ListEntry[] {
  if (search.trim() === "") return entries;
  const needle = search.toLowerCase();
  return entries.filter((e) =>
    [e.name, e.subtitle ?? "", e.group ?? ""].some((text) => text.toLowerCase().includes(needle)),
  );
}

/** Groups in the given order, then unknown groups in order of first appearance; empty groups dropped. */
export function groupEntries(entries: ListEntry[], order: readonly string[]): EntryGroup[] {
  const groups = new Map<string, ListEntry[]>(order.map((g) => [g, []]));
  for (const entry of entries) {
    const group = entry.group ?? "other";
    const members = groups.get(group);
    if (members) members.push(entry);
    else groups.set(group, [entry]);
  }
  return [...groups]
    .filter(([, members]) => members.length > 0)
    .map(([group, members]) => ({ group, entries: members }));
}

/** Aliases are stored as JSON array text; anything unreadable is the empty list. */
export function readAliases(text: string): string[] {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

export const writeAliases = (aliases: string[]): string => JSON.stringify(aliases);
