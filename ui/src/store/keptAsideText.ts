// Kept-aside work in the writer's words: when it was kept, why, and what it
// holds (scene titles with their chapters, rows by name), so two entries of one
// project are told apart at a glance.
import { countOf } from "../shell/plural";
import { clockTime, relativeDay } from "./relativeDay";
import type { KeptAside, KeptReason, KeptRestore, KeptRow, KeptScene, RowKind } from "./types";

/** Why the work was kept, as the end of "Kept because …". */
export const REASONS: Record<KeptReason, string> = {
  changed_elsewhere: "the file was changed on another computer",
  older_copy: "an older copy of the file was put back",
  reload: "you chose Reload",
  removal: "the project was removed from recent projects",
  unknown: "the project file lacked it",
};

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** The reason as a sentence of its own: "An older copy of the file was put back." */
export function reasonSentence(reason: KeptReason | undefined): string {
  return `${capitalised(REASONS[reason ?? "unknown"] ?? REASONS.unknown)}.`;
}

// In the order a writer's story bible lists them.
const ROW_NOUNS: [RowKind, string, string][] = [
  ["character", "character", "characters"],
  ["location", "location", "locations"],
  ["item", "item", "items"],
  ["world_entry", "world entry", "world entries"],
  ["knowledge_entry", "knowledge entry", "knowledge entries"],
  ["relationship", "relationship", "relationships"],
  ["event", "event", "events"],
  ["note", "note", "notes"],
  ["memory", "memory", "memories"],
];

/** At most this many names are spelled out in one line; the rest are counted. */
export const NAMES_SHOWN = 4;

function namesOf(names: string[]): string {
  const shown = names.slice(0, NAMES_SHOWN).map((n) => n || "Unnamed");
  const more = names.length - shown.length;
  return more > 0 ? `${shown.join(", ")} and ${more} more` : shown.join(", ");
}

/** One line per kind of row: "2 characters: Ann, Bob". */
export function rowLines(rows: KeptRow[]): string[] {
  const lines: string[] = [];
  for (const [kind, one, many] of ROW_NOUNS) {
    const names = rows.filter((r) => r.kind === kind).map((r) => r.name);
    if (names.length > 0) lines.push(`${countOf(names.length, one, many)}: ${namesOf(names)}`);
  }
  return lines;
}

/** The noun of one row's kind: "character", "world entry". */
export function rowNoun(kind: RowKind): string {
  return ROW_NOUNS.find(([k]) => k === kind)?.[1] ?? "row";
}

/** A scene as the writer knows it: “Arrival” in Chapter 1. */
export function sceneLabel(scene: Pick<KeptScene, "title" | "chapter">): string {
  const title = `“${scene.title.trim() || "Untitled scene"}”`;
  return scene.chapter ? `${title} in ${scene.chapter}` : title;
}

/** The scenes in one line: "2 scenes: “Arrival” in Chapter 1, “Fog” in Chapter 2". */
export function sceneLine(scenes: KeptScene[]): string | null {
  if (scenes.length === 0) return null;
  return `${countOf(scenes.length, "scene")}: ${namesOf(scenes.map(sceneLabel))}`;
}

/** What an entry holds, one line per kind; a count where an older entry names nothing. */
export function whatLines(entry: KeptAside): string[] {
  const scenes = sceneLine(entry.scene_list ?? []);
  const lines = scenes ? [scenes] : [];
  lines.push(...rowLines(entry.rows ?? []));
  if (lines.length === 0) {
    const files = entry.files - entry.scenes;
    if (entry.scenes > 0) lines.push(countOf(entry.scenes, "scene"));
    if (files > 0) lines.push(countOf(files, "other file"));
  }
  return lines;
}

/** When, to the minute: "Today at 14:05", "3 days ago at 09:30". */
export function keptWhen(keptAt: string, now: Date = new Date()): string {
  const day = relativeDay(keptAt, now);
  if (!day) return "";
  return `${day} at ${clockTime(keptAt)}`;
}

/** The last time something of the entry was brought back: "Restored 23:41", "Restored yesterday at 08:10"; null when nothing was. */
export function restoredLine(entry: KeptAside, now: Date = new Date()): string | null {
  const last = (entry.restored ?? []).reduce<KeptRestore | null>(
    (latest, r) => (latest === null || r.at > latest.at ? r : latest),
    null,
  );
  if (!last) return null;
  const day = relativeDay(last.at, now);
  if (!day) return "Restored";
  if (day === "Today") return `Restored ${clockTime(last.at)}`;
  return `Restored ${day === "Yesterday" ? "yesterday" : day} at ${clockTime(last.at)}`;
}

/** The entry without what is back in the project: its restored scenes and the rows added back whole. */
export function stillOnlyKept(entry: KeptAside): KeptAside {
  const records = entry.restored ?? [];
  const paths = new Set(records.flatMap((r) => (r.path ? [r.path] : [])));
  const ids = new Set(records.flatMap((r) => (r.id && !r.field ? [r.id] : [])));
  const scenes = (entry.scene_list ?? []).filter((s) => !paths.has(s.path));
  return {
    ...entry,
    scene_list: scenes,
    scenes: scenes.length,
    rows: (entry.rows ?? []).filter((r) => !ids.has(r.id)),
  };
}

/** How much a notice says was kept: "1 scene and 2 characters". */
export function keptAmount(summary: { scenes: number; rows: number }, rows: KeptRow[] = []): string {
  const parts: string[] = [];
  if (summary.scenes > 0) parts.push(countOf(summary.scenes, "scene"));
  if (rows.length > 0) parts.push(...rowLines(rows).map((line) => line.slice(0, line.indexOf(":"))));
  else if (summary.rows > 0) parts.push(countOf(summary.rows, "story bible entry", "story bible entries"));
  if (parts.length === 0) return "your work";
  return parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
}

/** The question asked before a kept-aside entry is deleted. */
export function deleteQuestion(entry: KeptAside): string {
  const name = `“${entry.name || "a project"}”`;
  if (!entry.restored?.length) {
    const what = whatLines(entry);
    return (
      `Delete the work kept aside from ${name}` +
      (what.length ? ` (${what.join("; ")})` : "") +
      "? It is in no project file, so it cannot be brought back."
    );
  }
  const left = stillOnlyKept(entry);
  const named = [sceneLine(left.scene_list), ...rowLines(left.rows)].filter((l): l is string => l !== null);
  const back = "What was restored from it is in the project now.";
  if (named.length === 0) {
    return `Delete the work kept aside from ${name}? ${back} Deleting removes only this kept copy.`;
  }
  return (
    `Delete the work kept aside from ${name}? ${back} ` +
    `Only here: ${named.join("; ")}. That is in no project file, so it cannot be brought back.`
  );
}
