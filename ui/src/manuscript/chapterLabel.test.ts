import { describe, expect, it } from "vitest";
import { makeChapter } from "../test/manuscriptFixtures";
import { chapterLabel, titleAfterLabel } from "./chapterLabel";

describe("titleAfterLabel", () => {
  it.each([
    // A name that is only its own label adds nothing to the number.
    ["Chapter 1", 1, ""],
    ["chapter one", 1, ""],
    ["Chapter I", 1, ""],
    ["1", 1, ""],
    ["  Chapter Twenty-One ", 21, ""],
    ["Chapter twenty one", 21, ""],
    ["XIV", 14, ""],
    // A label of its own number and a separator: the title after it.
    ["Chapter 2: The Storm", 2, "The Storm"],
    ["Chapter 2 - The Storm", 2, "The Storm"],
    ["Chapter Two. The Storm", 2, "The Storm"],
    ["Chapter 2 \u2014 The Storm", 2, "The Storm"],
    ["2: The Storm", 2, "The Storm"],
    // Anything else is the chapter's own name.
    ["The Storm", 3, "The Storm"],
    ["Chapter 1", 2, "Chapter 1"],
    ["Chapter 10", 1, "Chapter 10"],
    ["Chapter 1 The Storm", 1, "Chapter 1 The Storm"],
    ["Oneiric", 1, "Oneiric"],
    ["Chapter 2:", 2, "Chapter 2:"],
    ["", 1, ""],
  ])("%j as chapter %i shows %j", (name, n, title) => {
    expect(titleAfterLabel(name, n)).toBe(title);
  });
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
