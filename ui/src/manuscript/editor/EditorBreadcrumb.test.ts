import { describe, expect, it } from "vitest";
import { makeScene } from "../../test/manuscriptFixtures";
import { chapterFirst, cutAtWord, fitAtWord, sceneEntry, shareWidth } from "./EditorBreadcrumb";

describe("the breadcrumb's entries", () => {
  it.each([
    ["short enough", "The harbour", 20, "The harbour"],
    ["cut after the last whole word", "The inspector reaches the harbour at dusk", 20, "The inspector…"],
    ["a word that ends right at the cut", "The inspector reaches", 13, "The inspector…"],
    ["one long word is cut inside it", "Supercalifragilistic", 10, "Supercalif…"],
  ])("%s", (_, text, n, want) => expect(cutAtWord(text, n)).toBe(want));

  it("names a scene by its synopsis cut at a word, or by its place", () => {
    const scene = (synopsis: string) => makeScene("s", "c", 0, { synopsis, scene_type: "scene" });
    expect(sceneEntry(scene("Ada walks down to the harbour where the boats knock together"), 2, false)).toBe(
      "S2: Ada walks down to the harbour where the…",
    );
    expect(sceneEntry(scene(""), 3, false)).toBe("Scene 3");
  });
});

// Every character 1 wide: the width is the length.
const byLength = (s: string) => s.length;

describe("the chosen entry as the list's width shows it", () => {
  it.each([
    ["whole where it fits", "Chapter 1: The Salt Road", 30, "Chapter 1: The Salt Road"],
    ["cut after a whole word", "Chapter 1: The Salt Road", 19, "Chapter 1: The…"],
    ["never mid-word", "Chapter 1: The Salt Road", 18, "Chapter 1: The…"],
    ["the punctuation before the cut dropped", "Chapter 1: The Salt Road", 12, "Chapter 1…"],
    ["a first word too long cut inside it", "Supercalifragilistic tale", 8, "Superca…"],
    ["nothing but the ellipsis where nothing fits", "Salt", 1, "…"],
  ])("%s", (_, text, width, want) => expect(fitAtWord(text, width, byLength)).toBe(want));
});

describe("the lists sharing the row", () => {
  it.each([
    ["each its own where all fit", [50, 80, 40], 400, 192, [50, 80, 40]],
    ["none wider than the cap", [50, 300, 40], 400, 192, [50, 192, 40]],
    ["the narrow keep theirs, the wide share the rest", [40, 200, 300], 300, 192, [40, 130, 130]],
    ["equal shares where none is narrow", [200, 200, 200], 300, 192, [100, 100, 100]],
    ["nothing where there is no room", [50, 50], 0, 192, [0, 0]],
  ])("%s", (_, needs, total, cap, want) => expect(shareWidth(needs, total, cap)).toEqual(want));
});

describe("the chapter named first", () => {
  it.each([
    ["all whole where they fit", [120, 200, 140], 500, [120, 200, 140]],
    ["the chapter whole, the book and scene cut", [260, 280, 270], 790, [255, 280, 255]],
    ["the others keep their least", [260, 280, 270], 400, [112, 176, 112]],
    ["a short book keeps its own, the scene the rest", [60, 400, 300], 500, [60, 328, 112]],
    ["too narrow for their least: the chapter gives up all", [200, 200, 200], 150, [75, 0, 75]],
  ])("%s", (_, needs, total, want) =>
    expect(chapterFirst(needs as [number, number, number], total)).toEqual(want),
  );
});
