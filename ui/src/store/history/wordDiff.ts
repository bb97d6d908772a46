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
  for (const p of pieces) {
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
