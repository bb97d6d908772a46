// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { compareKept, type Marked, type Segment } from "./keptCompare";

const marked = (pieces: Marked[]) => pieces.map((p) => (p.marked ? `[${p.text}]` : p.text)).join("");
/** Each segment in one line: a fold by its count, a difference as kept | current. */
const shown = (segments: Segment[]) =>
  segments.map((s) =>
    s.kind === "same" ? `(${s.paragraphs.length} same)` : `${marked(s.kept)} | ${marked(s.current)}`,
  );
const html = (paragraphs: string[]) => paragraphs.map((p) => `<p>${p}</p>`).join("");
const numbered = (word: string, n: number) => Array.from({ length: n }, (_, i) => `${word} ${i + 1}.`);

describe("compareKept", () => {
  it.each([
    [
      "a changed word among twelve paragraphs, the rest folded",
      html([...numbered("Quay", 5), "The lamp was lit.", ...numbered("Dock", 6)]),
      html([...numbered("Quay", 5), "The lamp was dark.", ...numbered("Dock", 6)]),
      ["(5 same)", "The lamp was [lit.] | The lamp was [dark.]", "(6 same)"],
    ],
    [
      "a paragraph the current text lacks",
      html(["She left.", "The moor was quiet."]),
      html(["She left."]),
      ["(1 same)", "[The moor was quiet.] | "],
    ],
    [
      "two differences with shared paragraphs between",
      html(["Fern grew.", ...numbered("Moss", 3), "Rain fell hard."]),
      html(["Fern died.", ...numbered("Moss", 3), "Rain fell."]),
      ["Fern [grew.] | Fern [died.]", "(3 same)", "Rain [fell hard.] | Rain [fell.]"],
    ],
    [
      "a paragraph only the current text has",
      html(["Owls.", "Bats flew.", "Wind."]),
      html(["Owls.", "Wind."]),
      ["(1 same)", "[Bats flew.] | ", "(1 same)"],
    ],
    ["the same text", html(["Same gull."]), html(["Same gull."]), ["(1 same)"]],
  ])("%s", (_name, kept, current, segments) => {
    const comparison = compareKept(kept, current);
    expect(shown(comparison.segments)).toEqual(segments);
    const changes = segments.filter((s) => !s.startsWith("(")).length;
    expect([comparison.differences, comparison.same, comparison.inProject]).toEqual([
      changes,
      changes === 0,
      true,
    ]);
  });

  it("marks a scene the project lacks as wholly kept", () => {
    const comparison = compareKept("<p>Gone scene.</p>", null);
    expect(shown(comparison.segments)).toEqual(["[Gone scene.] | "]);
    expect([comparison.differences, comparison.same, comparison.inProject]).toEqual([1, false, false]);
  });
});
