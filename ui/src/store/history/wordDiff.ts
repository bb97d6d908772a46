// Word-by-word comparison of a snapshot with the current text, by the longest
// common subsequence of words and the white space between them.
import { parseInert } from "../../shell/inertHtml";

export type DiffPiece = { kind: "equal" | "added" | "removed"; text: string };

/** Beyond this many token pairs the table would be too large: show all old as removed, all new as added. */
export const DIFF_CELL_CAP = 4000 * 4000;

export function tokenize(text: string): string[] {
  return text.match(/\s+|\S+/g) ?? [];
}

export function wordDiff(oldText: string, newText: string): DiffPiece[] {
  const a = tokenize(oldText);
  const b = tokenize(newText);
  if (a.length * b.length > DIFF_CELL_CAP) {
    return [
      { kind: "removed", text: oldText },
      { kind: "added", text: newText },
    ].filter((p) => p.text !== "") as DiffPiece[];
  }
  const cols = b.length + 1;
  const table = new Uint32Array((a.length + 1) * cols);
  for (let i = 1; i <= a.length; i++)
    for (let j = 1; j <= b.length; j++)
      table[i * cols + j] =
        a[i - 1] === b[j - 1]
          ? table[(i - 1) * cols + j - 1] + 1
          : Math.max(table[(i - 1) * cols + j], table[i * cols + j - 1]);
  const pieces: DiffPiece[] = [];
  let i = a.length;
  let j = b.length;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] === b[j - 1]) {
      pieces.push({ kind: "equal", text: a[--i] });
      j--;
    } else if (j > 0 && (i === 0 || table[i * cols + j - 1] >= table[(i - 1) * cols + j])) {
      pieces.push({ kind: "added", text: b[--j] });
    } else {
      pieces.push({ kind: "removed", text: a[--i] });
    }
  }
  pieces.reverse();
  const merged: DiffPiece[] = [];
  for (const p of pieces) {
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
