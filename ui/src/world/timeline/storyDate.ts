// Free-text story dates read as numbers on a year scale, and the vertical
// spacing of a timeline's events by those dates.

const MONTHS = [
  "january",
  "february",
  "march",
  "april",
  "may",
  "june",
  "july",
  "august",
  "september",
  "october",
  "november",
  "december",
];

/** January is 0, December 11; null for any other word. */
function monthIndex(word: string): number | null {
  const w = word.toLowerCase();
  const i = MONTHS.findIndex((m) => m === w || m.slice(0, 3) === w);
  return i < 0 ? null : i;
}

const ISO_LIKE = /^(-?\d{1,6})(?:-(\d{1,2})(?:-(\d{1,2}))?)?$/;
const BEFORE_CHRIST = /^(\d+)\s?bce?$/i;
const MONTH_YEAR = /^([a-z]+)\s+(-?\d+)$/i;
const DAY_MONTH_YEAR = /^(\d{1,2})\s+([a-z]+)\s+(-?\d+)$/i;
const MONTH_DAY_YEAR = /^([a-z]+)\s+(\d{1,2}),?\s+(-?\d+)$/i;
const ERA_YEAR = /^(?:ad\s?)?(\d+)(?:\s?(?:ad|ce))?$/i;

/** The date as a number of years, or null when it cannot be read. */
export function parseStoryDate(text: string | null | undefined): number | null {
  const s = (text ?? "").trim();
  if (s === "") return null;
  let m = ISO_LIKE.exec(s);
  if (m) {
    const month = m[2] !== undefined ? (Number(m[2]) - 1) / 12 : 6 / 12;
    const day = m[3] !== undefined ? Number(m[3]) : 15;
    return Number(m[1]) + month + day / 365;
  }
  m = BEFORE_CHRIST.exec(s);
  if (m) return -Number(m[1]);
  // A word that is no month makes these rules fail, and the later ones are tried.
  m = MONTH_YEAR.exec(s);
  const monthYear = m && monthIndex(m[1]);
  if (m && monthYear !== null) return Number(m[2]) + monthYear / 12;
  m = DAY_MONTH_YEAR.exec(s);
  const dayMonth = m && monthIndex(m[2]);
  if (m && dayMonth !== null) return Number(m[3]) + dayMonth / 12 + Number(m[1]) / 365;
  m = MONTH_DAY_YEAR.exec(s);
  const monthDay = m && monthIndex(m[1]);
  if (m && monthDay !== null) return Number(m[3]) + monthDay / 12 + Number(m[2]) / 365;
  m = ERA_YEAR.exec(s);
  if (m) return Number(m[1]);
  return null;
}

export const ROW_DISTANCE = 120;
export const MIN_GAP = 80;
export const MAX_GAP = 600;
export const SPINE_EXTRA = 40;

export type Placed<E> = { event: E; offset: number; date: number | null };

/** Each event's vertical offset: dated ones spaced by their dates within limits, undated ones after them. */
export function layoutChronological<E extends { sort_order: number; event_date: string | null }>(
  events: readonly E[],
): Placed<E>[] {
  const parsed = events.map((event) => ({ event, date: parseStoryDate(event.event_date) }));
  const dated = parsed
    .filter((p) => p.date !== null)
    .sort((a, b) => a.date! - b.date! || a.event.sort_order - b.event.sort_order);
  const undated = parsed
    .filter((p) => p.date === null)
    .sort((a, b) => a.event.sort_order - b.event.sort_order);
  const out: Placed<E>[] = [];
  if (dated.length > 1) {
    const first = dated[0].date!;
    const span = dated[dated.length - 1].date! - first;
    const scale = ROW_DISTANCE * (dated.length - 1);
    const offsets = dated.map((p, i) => (span === 0 ? i * ROW_DISTANCE : ((p.date! - first) / span) * scale));
    for (let i = 1; i < offsets.length; i++)
      if (offsets[i] - offsets[i - 1] < MIN_GAP) offsets[i] = offsets[i - 1] + MIN_GAP;
    for (let i = 1; i < offsets.length; i++) {
      const excess = offsets[i] - offsets[i - 1] - MAX_GAP;
      if (excess > 0) for (let j = i; j < offsets.length; j++) offsets[j] -= excess;
    }
    dated.forEach((p, i) => out.push({ ...p, offset: offsets[i] }));
  } else if (dated.length === 1) out.push({ ...dated[0], offset: 0 });
  const base = out.length > 0 ? out[out.length - 1].offset + ROW_DISTANCE : 0;
  undated.forEach((p, i) => out.push({ ...p, offset: base + i * ROW_DISTANCE }));
  return out;
}

/** Height of the chronological spine for the placed events. */
export const spineHeight = (placed: readonly { offset: number }[]): number =>
  (placed.length > 0 ? placed[placed.length - 1].offset : 0) + ROW_DISTANCE + SPINE_EXTRA;
