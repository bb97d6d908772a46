// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { compareKept, type Marked } from "./keptCompare";

const shown = (pieces: Marked[] | null) =>
  pieces?.map((p) => (p.marked ? `[${p.text}]` : p.text)).join("") ?? null;

describe("compareKept", () => {
  it.each([
    [
      "a changed word, marked on each side",
      "<p>The lamp was lit.</p>",
      "<p>The lamp was dark.</p>",
      "The lamp was [lit.]",
      "The lamp was [dark.]",
      false,
    ],
    [
      "lines the current text lacks",
      "<p>She left.</p><p>The moor was quiet.</p>",
      "<p>She left.</p>",
      "She left.[\n\nThe moor was quiet.]",
      "She left.",
      false,
    ],
    ["the same text", "<p>Same.</p>", "<p>Same.</p>", "Same.", "Same.", true],
    ["a scene the project lacks", "<p>Gone scene.</p>", null, "[Gone scene.]", null, false],
  ])("%s", (_name, kept, current, keptShown, currentShown, same) => {
    const columns = compareKept(kept, current);
    expect([shown(columns.kept), shown(columns.current), columns.same]).toEqual([
      keptShown,
      currentShown,
      same,
    ]);
  });
});
