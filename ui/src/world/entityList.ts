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

/** Lists of names or ids are stored as JSON array text; anything unreadable is the empty list. */
export function readStringList(text: string): string[] {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

export const writeAliases = (aliases: string[]): string => JSON.stringify(aliases);

type TreeNode = { id: string; name: string; parent_id: string | null };

/**
 * Locations in tree order: roots in list order, each followed at once by its
 * children, depth first; a child's name is indented and marked. Locations the
 * walk never reaches (missing parent, a cycle) follow at the end, unindented.
 */
export function buildLocationTree<T extends TreeNode>(list: T[]): Array<{ location: T; label: string }> {
  const children = new Map<string, T[]>();
  for (const l of list) {
    if (l.parent_id === null) continue;
    children.set(l.parent_id, [...(children.get(l.parent_id) ?? []), l]);
  }
  const out: Array<{ location: T; label: string }> = [];
  const seen = new Set<string>();
  const walk = (l: T, depth: number) => {
    if (seen.has(l.id)) return;
    seen.add(l.id);
    out.push({
      location: l,
      label: depth === 0 ? l.name : `⤷ ${l.name}`.padStart(l.name.length + 2 * depth + 2),
    });
    for (const child of children.get(l.id) ?? []) walk(child, depth + 1);
  };
  for (const l of list) if (l.parent_id === null) walk(l, 0);
  for (const l of list) if (!seen.has(l.id)) out.push({ location: l, label: l.name });
  return out;
}
