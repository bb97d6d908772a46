// How snapshots are labelled in the history list.

const KINDS: [string, string, boolean][] = [
  ["Manual save", "⌘", false],
  ["Auto-snapshot", "⏱", false],
  ["Accepted AI", "✦", true],
  ["Status changed", "⚑", true],
  ["Restored from", "↩", true],
  ["Initial project", "◆", false],
];

export function entryKind(message: string): { icon: string; named: boolean } {
  for (const [prefix, icon, named] of KINDS) if (message.startsWith(prefix)) return { icon, named };
  return { icon: "★", named: true };
}

export function relativeTime(t: number, now = Date.now() / 1000): string {
  const d = now - t;
  if (d < 60) return "Just now";
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86400) return `${Math.floor(d / 3600)}h ago`;
  if (d < 172800) return "Yesterday";
  return new Date(t * 1000).toLocaleDateString(undefined, {
    month: "short",
    day: "numeric",
    year: "numeric",
  });
}

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

export function dayLabel(t: number, now = new Date()): string {
  const date = new Date(t * 1000);
  if (dayKey(date) === dayKey(now)) return "Today";
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (dayKey(date) === dayKey(yesterday)) return "Yesterday";
  return date.toLocaleDateString(undefined, {
    weekday: "long",
    month: "long",
    day: "numeric",
    ...(date.getFullYear() !== now.getFullYear() ? { year: "numeric" } : {}),
  });
}

/** Consecutive entries of one local day form a group; a day that comes back heads a new one. */
export function groupByDay<T extends { timestamp: number }>(entries: T[]): { day: string; entries: T[] }[] {
  const groups: { key: string; day: string; entries: T[] }[] = [];
  for (const e of entries) {
    const key = dayKey(new Date(e.timestamp * 1000));
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.entries.push(e);
    else groups.push({ key, day: dayLabel(e.timestamp), entries: [e] });
  }
  return groups;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
