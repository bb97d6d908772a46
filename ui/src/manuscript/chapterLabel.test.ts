import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { makeChapter } from "../test/manuscriptFixtures";
import { chapterLabel, titleAfterLabel } from "./chapterLabel";

// The core's export test reads the same cases, so chapter headings in a
// book and chapter labels on screen read names alike.
const CASES: { name: string; number: number; title: string }[] = JSON.parse(
  readFileSync(new URL("../../../tests/export/chapter_title_cases.json", import.meta.url), "utf8"),
).cases;

describe("titleAfterLabel", () => {
  it("has the shared cases", () => expect(CASES.length).toBeGreaterThan(10));
  it.each(CASES.map((c) => [c.name, c.number, c.title] as const))(
    "%j as chapter %i shows %j",
    (name, n, title) => {
      expect(titleAfterLabel(name, n)).toBe(title);
    },
  );
});

describe("chapterLabel", () => {
  it("shows the number once, counting regular chapters only", () => {
    const chapters = [
      makeChapter("front", 0, { chapter_type: "front_matter", name: "Front Matter" }),
      makeChapter("a", 1, { name: "Chapter 1" }),
      makeChapter("b", 2, { name: "Chapter 2: The Storm" }),
      makeChapter("c", 3, { name: "The Storm" }),
      makeChapter("d", 4, { name: "" }),
    ];
    expect(chapters.map((c) => chapterLabel(chapters, c))).toEqual([
      "Front Matter",
      "Chapter 1",
      "Chapter 2: The Storm",
      "Chapter 3: The Storm",
      "Chapter 4",
    ]);
  });
});
