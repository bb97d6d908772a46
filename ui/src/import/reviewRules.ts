// The rules of the import's structure and review steps, apart from the store:
// chapter entries, which relationships reach the review, merging duplicates
// and grouping relationships by character.
import type {
  ChapterEntry,
  ParsedChapter,
  ParsedManuscript,
  ReviewCharacter,
  ReviewRelationship,
} from "./types";

export const ACCEPTED_EXTENSIONS = ["txt", "md", "rtf", "pdf", "docx"];

/** Whether a file name ends in one of the extensions the import reads, in any case. */
export function isAcceptedFile(name: string): boolean {
  const dot = name.lastIndexOf(".");
  return dot >= 0 && ACCEPTED_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}

/** The last segment of a path written with either kind of separator. */
export function fileNameOf(path: string): string {
  const afterSlash = path.slice(path.lastIndexOf("/") + 1);
  const name = afterSlash.slice(afterSlash.lastIndexOf("\\") + 1);
  return name === "" ? "Unknown" : name;
}

/** A piece of text in one style. */
export type StyledRun = { text: string; bold: boolean; italic: boolean };

// The readers' style markers in imported text: "{{b}}", "{{/b}}", "{{i}}", "{{/i}}".
const STYLE_MARKER = /\{\{(\/?)([bi])\}\}/g;

/**
 * The first `limit` characters of imported text, as runs of one style each:
 * the style markers set bold and italic and count for nothing; line feeds
 * read as blanks, and a cut text ends in "…".
 */
export function styledExcerpt(text: string, limit: number, markCutAtLimit: boolean): StyledRun[] {
  const runs: StyledRun[] = [];
  let bold = false;
  let italic = false;
  let total = 0;
  const add = (piece: string) => {
    const chars = Array.from(piece.replace(/\n/g, " "));
    const kept = chars.slice(0, Math.max(0, limit - total)).join("");
    total += chars.length;
    if (kept === "") return;
    const last = runs[runs.length - 1];
    if (last && last.bold === bold && last.italic === italic) last.text += kept;
    else runs.push({ text: kept, bold, italic });
  };
  let from = 0;
  for (const marker of text.matchAll(STYLE_MARKER)) {
    add(text.slice(from, marker.index));
    from = marker.index + marker[0].length;
    const on = marker[1] === "";
    if (marker[2] === "b") bold = on;
    else italic = on;
  }
  add(text.slice(from));
  const cut = markCutAtLimit ? total >= limit : total > limit;
  if (cut) runs.push({ text: "…", bold: false, italic: false });
  return runs;
}

// Asterisk and underscore emphasis, as the import reads it when it creates
// the chapters (src/import/emphasis.cpp): strongest first, never over a blank
// line, underscores inside a word kept, and an escaped mark a literal one.
const EMPHASIS_RULES: [RegExp, string][] = [
  [/(?<![*\\])\*\*\*(?![\s*])([\s\S]{1,5000}?)(?<![\s*\\])\*\*\*(?!\*)/g, "{{b}}{{i}}$1{{/i}}{{/b}}"],
  [/(?<![*\\])\*\*(?![\s*])([\s\S]{1,5000}?)(?<![\s*\\])\*\*(?!\*)/g, "{{b}}$1{{/b}}"],
  [/(?<![\w\\])__(?![\s_])([\s\S]{1,5000}?)(?<![\s_\\])__(?!\w)/g, "{{b}}$1{{/b}}"],
  [/(?<![*\\])\*(?![\s*])([\s\S]{1,5000}?)(?<![\s*\\])\*(?!\*)/g, "{{i}}$1{{/i}}"],
  [/\b_([^_]{1,5000}?)_\b/g, "{{i}}$1{{/i}}"],
];
const BLANK_LINE = /(\r?\n[ \t\r]*\n)/;

/** Text with its asterisk and underscore emphasis as the readers' style markers. */
export function emphasisToMarkers(text: string): string {
  if (!/[*_]/.test(text)) return text;
  const escaped = text.replace(/\\\*/g, "\uE000").replace(/\\_/g, "\uE001");
  return escaped
    .split(BLANK_LINE)
    .map((piece, i) =>
      i % 2 === 1 ? piece : EMPHASIS_RULES.reduce((out, [rule, marks]) => out.replace(rule, marks), piece),
    )
    .join("")
    .replace(/\uE000/g, "*")
    .replace(/\uE001/g, "_");
}

/** The first `limit` characters as plain text, style markers left out, line feeds as blanks, and "…" when cut. */
export function excerpt(text: string, limit: number, markCutAtLimit: boolean): string {
  return styledExcerpt(text, limit, markCutAtLimit)
    .map((run) => run.text)
    .join("");
}

export function chapterEntryFrom(chapter: ParsedChapter): ChapterEntry {
  const scenes =
    chapter.scenes.length > 0
      ? chapter.scenes.map((s) => ({ title: s.title, content: s.content, word_count: s.word_count }))
      : [{ title: "", content: chapter.content, word_count: chapter.word_count }];
  return {
    title: chapter.title,
    scenes,
    word_count: chapter.word_count,
    excluded: false,
    preview: excerpt(scenes[0].content, 120, true),
  };
}

export function includedTotals(chapters: ChapterEntry[]) {
  const included = chapters.filter((c) => !c.excluded);
  return {
    chapters: included.length,
    scenes: included.reduce((n, c) => n + c.scenes.length, 0),
    words: included.reduce((n, c) => n + c.word_count, 0),
  };
}

/** Every word the structure found, and those the import as it stands leaves out. */
export function manuscriptWords(
  parsed: Pick<ParsedManuscript, "front_matter_words" | "end_matter_words"> | null,
  chapters: ChapterEntry[],
  frontMatterIncluded: boolean,
  endMatterIncluded = false,
) {
  const frontMatter = parsed?.front_matter_words ?? 0;
  const endMatter = parsed?.end_matter_words ?? 0;
  const chapterWords = chapters.reduce((n, c) => n + c.word_count, 0);
  const excluded = chapters.filter((c) => c.excluded).reduce((n, c) => n + c.word_count, 0);
  return {
    total: frontMatter + chapterWords + endMatter,
    notImported: excluded + (frontMatterIncluded ? 0 : frontMatter) + (endMatterIncluded ? 0 : endMatter),
  };
}

const lower = (s: string) => s.toLowerCase();

/** Relationships both of whose characters are among the received names or aliases. */
export function relationshipsWithKnownCharacters<R extends { character_a: string; character_b: string }>(
  characters: { name: string; aliases?: string[] }[],
  relationships: R[],
): R[] {
  const known = new Set<string>();
  for (const c of characters) {
    known.add(lower(c.name));
    for (const alias of c.aliases ?? []) known.add(lower(alias));
  }
  return relationships.filter((r) => known.has(lower(r.character_a)) && known.has(lower(r.character_b)));
}

type Entity = { name: string; accepted: boolean };
type Member = Record<string, unknown>;

const isText = (v: unknown): v is string => typeof v === "string";
const isBlank = (v: string) => v.trim() === "";
const NOT_FILLED = new Set(["name", "mentions", "aliases", "accepted"]);

/** `into` with what `from` adds to it: names as aliases, mentions, and texts it lacks. */
export function mergedEntity<T extends Entity>(from: T, into: T): T {
  const src = from as unknown as Member;
  const dst: Member = { ...(into as unknown as Member) };
  if (Array.isArray(dst.aliases)) {
    const aliases = [...(dst.aliases as string[])];
    const has = (text: string) => aliases.some((a) => lower(a) === lower(text));
    if (isText(src.name) && !isBlank(src.name) && !has(src.name)) aliases.push(src.name);
    if (Array.isArray(src.aliases)) {
      for (const alias of src.aliases as string[]) {
        if (!has(alias) && lower(alias) !== lower(String(dst.name))) aliases.push(alias);
      }
    }
    dst.aliases = aliases;
  }
  if (typeof src.mentions === "number" && typeof dst.mentions === "number")
    dst.mentions = dst.mentions + src.mentions;
  for (const [key, value] of Object.entries(src)) {
    if (NOT_FILLED.has(key)) continue;
    const own = dst[key];
    if (isText(own) && isBlank(own) && isText(value) && !isBlank(value)) dst[key] = value;
  }
  return dst as unknown as T;
}

/** The list after `from` was merged into `into`; the same list when the indexes do not allow it. */
export function mergeInList<T extends Entity>(list: T[], from: number, into: number): T[] {
  if (from === into || !(from in list) || !(into in list)) return list;
  const merged = mergedEntity(list[from], list[into]);
  return list.map((e, i) => (i === into ? merged : e)).filter((_, i) => i !== from);
}

/**
 * Relationships after the character `from` became `into`: its ends take the
 * new name, and one that now joins a character to itself is no longer accepted.
 */
export function renameInRelationships(
  relationships: ReviewRelationship[],
  from: string,
  into: string,
): ReviewRelationship[] {
  const old = lower(from);
  return relationships.map((r) => {
    const a = lower(r.character_a) === old ? into : r.character_a;
    const b = lower(r.character_b) === old ? into : r.character_b;
    if (a === r.character_a && b === r.character_b) return r;
    return { ...r, character_a: a, character_b: b, accepted: lower(a) === lower(b) ? false : r.accepted };
  });
}

export function mergeCharacters(
  characters: ReviewCharacter[],
  relationships: ReviewRelationship[],
  from: number,
  into: number,
): { characters: ReviewCharacter[]; relationships: ReviewRelationship[] } {
  const merged = mergeInList(characters, from, into);
  if (merged === characters) return { characters, relationships };
  return {
    characters: merged,
    relationships: renameInRelationships(relationships, characters[from].name, characters[into].name),
  };
}

/** Flips every relationship between the two characters, in either direction. */
export function togglePair(relationships: ReviewRelationship[], a: string, b: string): ReviewRelationship[] {
  const [x, y] = [lower(a), lower(b)];
  return relationships.map((r) => {
    const [ra, rb] = [lower(r.character_a), lower(r.character_b)];
    return (ra === x && rb === y) || (ra === y && rb === x) ? { ...r, accepted: !r.accepted } : r;
  });
}

export type Connection = { other: string; type: string; label: string; accepted: boolean };
export type RelationshipGroup = { character: string; connections: Connection[] };

/** Relationships grouped by their first character, the groups with most connections first. */
export function relationshipGroups(relationships: ReviewRelationship[]): RelationshipGroup[] {
  const groups = new Map<string, RelationshipGroup>();
  for (const r of relationships) {
    let group = groups.get(r.character_a);
    if (!group) {
      group = { character: r.character_a, connections: [] };
      groups.set(r.character_a, group);
    }
    group.connections.push({
      other: r.character_b,
      type: r.relationship_type,
      label: r.label === "" ? r.relationship_type : r.label,
      accepted: r.accepted,
    });
  }
  // Array sort is stable: equal groups keep their order of first occurrence.
  return [...groups.values()].sort((g, h) => h.connections.length - g.connections.length);
}

const nameCollator = new Intl.Collator(undefined, { sensitivity: "base" });

/** The other entities a card can merge into: sorted by name ignoring case and accents, narrowed by the search. */
export function mergeTargets<T extends { name: string }>(
  list: T[],
  own: number,
  search: string,
): { entity: T; index: number }[] {
  const wanted = lower(search);
  return list
    .map((entity, index) => ({ entity, index }))
    .filter(({ entity, index }) => index !== own && lower(entity.name).includes(wanted))
    .sort((p, q) => nameCollator.compare(p.entity.name, q.entity.name));
}
