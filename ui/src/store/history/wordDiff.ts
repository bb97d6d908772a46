// Word-by-word comparison of two texts: words and the white space between
// them are the tokens. Paragraphs are matched first, so only the paragraphs
// that changed are compared word by word and a whole novel's scene still shows
// its differences; the library's Myers diff does the matching.
import { diffArrays } from "diff";
import { parseInert } from "../../shell/inertHtml";

export type DiffPiece = { kind: "equal" | "added" | "removed"; text: string };

/** How long one changed stretch may be compared word by word before it is shown whole. */
export const WORD_DIFF_TIMEOUT_MS = 1000;

export function tokenize(text: string): string[] {
  return text.match(/\s+|\S+/g) ?? [];
}

/** Paragraphs, each with the blank line that ends it, so joining them gives the text back. */
function paragraphsOf(text: string): string[] {
  return text.split(/(?<=\n\n)/).filter((p) => p !== "");
}

/** One changed stretch word by word; past the time limit, the old text removed and the new added. */
function wordsOf(oldText: string, newText: string, out: DiffPiece[]): void {
  const changes = diffArrays(tokenize(oldText), tokenize(newText), { timeout: WORD_DIFF_TIMEOUT_MS });
  if (!changes) {
    out.push({ kind: "removed", text: oldText }, { kind: "added", text: newText });
    return;
  }
  for (const change of changes) {
    const kind = change.added ? "added" : change.removed ? "removed" : "equal";
    out.push({ kind, text: change.value.join("") });
  }
}

/** True for a shared space between two changes within a line: it joins them into one. */
const joins = (pieces: DiffPiece[], j: number) =>
  pieces[j]?.kind === "equal" &&
  /^[^\S\n]+$/.test(pieces[j].text) &&
  (pieces[j + 1]?.kind ?? "equal") !== "equal";

/**
 * Changes separated only by a space read as one: "[the old words][the new
 * words]" rather than each word struck and added on its own.
 */
function grouped(pieces: DiffPiece[]): DiffPiece[] {
  const out: DiffPiece[] = [];
  for (let i = 0; i < pieces.length;) {
    if (pieces[i].kind === "equal") {
      out.push(pieces[i++]);
      continue;
    }
    let removed = "";
    let added = "";
    do {
      const p = pieces[i++];
      if (p.kind !== "added") removed += p.text;
      if (p.kind !== "removed") added += p.text;
    } while (i < pieces.length && (pieces[i].kind !== "equal" || joins(pieces, i)));
    // White space both sides end with is shared, not changed.
    const tail = /\s*$/.exec(removed)![0];
    let shared = 0;
    while (shared < tail.length && added.endsWith(tail.slice(tail.length - shared - 1))) shared++;
    const space = tail.slice(tail.length - shared);
    if (removed.length > shared)
      out.push({ kind: "removed", text: removed.slice(0, removed.length - shared) });
    if (added.length > shared) out.push({ kind: "added", text: added.slice(0, added.length - shared) });
    if (space) out.push({ kind: "equal", text: space });
  }
  return out;
}

export function wordDiff(oldText: string, newText: string): DiffPiece[] {
  const pieces: DiffPiece[] = [];
  const paragraphs = diffArrays(paragraphsOf(oldText), paragraphsOf(newText), {
    timeout: WORD_DIFF_TIMEOUT_MS,
  }) ?? [
    { value: [oldText], removed: true, added: false, count: 1 },
    { value: [newText], removed: false, added: true, count: 1 },
  ];
  let removed = "";
  let added = "";
  const flush = () => {
    if (removed || added) wordsOf(removed, added, pieces);
    removed = "";
    added = "";
  };
  for (const change of paragraphs) {
    const text = change.value.join("");
    if (change.removed) removed += text;
    else if (change.added) added += text;
    else {
      flush();
      pieces.push({ kind: "equal", text });
    }
  }
  flush();
  const merged: DiffPiece[] = [];
  for (const p of grouped(pieces)) {
    if (p.text === "") continue;
    const last = merged[merged.length - 1];
    if (last && last.kind === p.kind) last.text += p.text;
    else merged.push({ ...p });
  }
  return merged;
}

/** Paragraph texts joined by a blank line; without paragraphs the whole text. */
export function plainTextOf(html: string): string {
  const root = parseInert(html);
  const paragraphs = root.querySelectorAll("p");
  if (paragraphs.length === 0) return root.textContent ?? "";
  return [...paragraphs].map((p) => p.textContent ?? "").join("\n\n");
}
