// When a recent project was last opened, in words.

const DAY_MS = 24 * 60 * 60 * 1000;

export function relativeDay(lastOpened: string, now: Date = new Date()): string {
  const then = new Date(lastOpened);
  if (Number.isNaN(then.getTime())) return "";
  const days = Math.floor((now.getTime() - then.getTime()) / DAY_MS);
  if (days < 1) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return `${days} days ago`;
  return then.toLocaleDateString();
}

/** The local time of day, to the minute: "09:30". Empty when unreadable. */
export function clockTime(iso: string): string {
  const then = new Date(iso);
  if (Number.isNaN(then.getTime())) return "";
  return then.toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" });
}
