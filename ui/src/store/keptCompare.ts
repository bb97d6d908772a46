// A kept scene beside the current text: the words each has that the other
// lacks, marked, so the writer sees what restoring would bring back and what
// it would replace.
import { plainTextOf, wordDiff } from "./history/wordDiff";

export type Marked = { text: string; marked: boolean };

export type Columns = {
  /** The kept text; marked words are missing from the current text. */
  kept: Marked[];
  /** The current text, null when the project lacks the scene; marked words are missing from the kept text. */
  current: Marked[] | null;
  same: boolean;
};

export function compareKept(keptHtml: string, currentHtml: string | null): Columns {
  const kept = plainTextOf(keptHtml);
  if (currentHtml === null)
    return { kept: kept ? [{ text: kept, marked: true }] : [], current: null, same: false };
  const pieces = wordDiff(plainTextOf(currentHtml), kept);
  const keptSide: Marked[] = [];
  const currentSide: Marked[] = [];
  for (const piece of pieces) {
    if (piece.kind !== "removed") keptSide.push({ text: piece.text, marked: piece.kind === "added" });
    if (piece.kind !== "added") currentSide.push({ text: piece.text, marked: piece.kind === "removed" });
  }
  return { kept: keptSide, current: currentSide, same: pieces.every((p) => p.kind === "equal") };
}
