import { describe, expect, it } from "vitest";
import { makeScene } from "../../test/manuscriptFixtures";
import { cutAtWord, sceneEntry } from "./EditorBreadcrumb";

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
