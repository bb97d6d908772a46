// A kept scene beside the current text: the words each has that the other
// lacks, marked, so the writer sees what restoring would bring back and what
// it would replace. Paragraphs the two share are folded between the
// differences, so the view opens on what changed.
import { plainTextOf, wordDiff, type DiffPiece } from "./history/wordDiff";

export type Marked = { text: string; marked: boolean };

/** A stretch of both texts: whole paragraphs they share, or one difference as each side has it. */
export type Segment =
  | { kind: "same"; paragraphs: string[] }
  | {
      kind: "change";
      /** The kept side; marked words are missing from the current text. */
      kept: Marked[];
      /** The current side; marked words are missing from the kept text. */
      current: Marked[];
    };

export type Comparison = {
  segments: Segment[];
  /** False when the project lacks the scene. */
  inProject: boolean;
  differences: number;
  same: boolean;
};

const SEPARATOR = "\n\n";

/** The marked pieces of one side, without the paragraph breaks at its ends. */
function trimmed(side: Marked[]): Marked[] {
  const out = side.map((p) => ({ ...p }));
  if (out.length > 0) out[0].text = out[0].text.replace(/^\n+/, "");
  if (out.length > 0) out[out.length - 1].text = out[out.length - 1].text.replace(/\n+$/, "");
  return out.filter((p) => p.text !== "");
}

/**
 * Cuts the pieces at paragraph breaks: an equal piece's whole paragraphs
 * become a shared stretch, and what it holds of a changed paragraph stays with
 * that difference.
 */
export function segmentsOf(pieces: DiffPiece[]): Segment[] {
  const out: Segment[] = [];
  let change: { kept: Marked[]; current: Marked[] } | null = null;
  const add = (text: string, kind: DiffPiece["kind"]) => {
    if (!text) return;
    change ??= { kept: [], current: [] };
    if (kind !== "removed") change.kept.push({ text, marked: kind === "added" });
    if (kind !== "added") change.current.push({ text, marked: kind === "removed" });
  };
  const close = () => {
    if (change) out.push({ kind: "change", kept: trimmed(change.kept), current: trimmed(change.current) });
    change = null;
  };
  pieces.forEach((piece, i) => {
    if (piece.kind !== "equal") return add(piece.text, piece.kind);
    const parts = piece.text.split(SEPARATOR);
    let from = 0;
    let to = parts.length;
    if (i > 0 && !pieces[i - 1].text.endsWith(SEPARATOR)) {
      // The end of the paragraph the last difference is in.
      if (parts.length === 1) return add(piece.text, "equal");
      add(parts[0] + SEPARATOR, "equal");
      from = 1;
    }
    // The start of the paragraph the next difference is in.
    const next = pieces[i + 1];
    const tail = next && !next.text.startsWith(SEPARATOR) ? parts[--to] : "";
    close();
    if (to > from) out.push({ kind: "same", paragraphs: parts.slice(from, to) });
    add(tail, "equal");
  });
  close();
  return out;
}

export function compareKept(keptHtml: string, currentHtml: string | null): Comparison {
  const kept = plainTextOf(keptHtml);
  if (currentHtml === null) {
    const segments: Segment[] = [
      { kind: "change", kept: kept ? [{ text: kept, marked: true }] : [], current: [] },
    ];
    return { segments, inProject: false, differences: 1, same: false };
  }
  const segments = segmentsOf(wordDiff(plainTextOf(currentHtml), kept));
  const differences = segments.filter((s) => s.kind === "change").length;
  return { segments, inProject: true, differences, same: differences === 0 };
}
