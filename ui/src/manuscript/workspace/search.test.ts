import { describe, expect, it } from "vitest";
import type { Chapter } from "../types";
import { makeScene } from "../../test/manuscriptFixtures";
import { excerpt, highlightParts, localResults, mergeResults } from "./search";

const chapters: Chapter[] = [
  {
    id: "fm",
    book_id: "b",
    name: "",
    sort_order: 0,
    chapter_type: "front_matter",
    summary: "",
    word_count: 0,
  },
  {
    id: "c1",
    book_id: "b",
    name: "The Harbour",
    sort_order: 1,
    chapter_type: "regular",
    summary: "",
    word_count: 0,
  },
  {
    id: "c2",
    book_id: "b",
    name: "",
    sort_order: 2,
    chapter_type: "regular",
    summary: "A storm at the harbour",
    word_count: 0,
  },
];
const scene = makeScene;
const scenes = [
  scene("s1", "c1", 0, { synopsis: "Mara rows out", tags: '["harbour"]' }),
  scene("s2", "c1", 1, { tags: '["night"]', character_ids: '["k1"]', outline_notes: "harbour lights" }),
  scene("s3", "c2", 0, { synopsis: "The HARBOUR burns", pov_character_id: "k1", location_id: "l1" }),
];
const names = { characters: new Map([["k1", "Mara Quist"]]), locations: new Map([["l1", "Quay"]]) };

describe("workspace search", () => {
  it("lists chapters first, then scenes by their first matching field", () => {
    const results = localResults("  Harbour ", chapters, scenes, names);
    expect(results.map((r) => [r.type, r.label, r.field])).toEqual([
      ["chapter", "C1", "name"],
      ["chapter", "C2", "summary"],
      ["scene", "C1 S1", "tags"],
      ["scene", "C1 S2", "outline"],
      ["scene", "C2 S1", "synopsis"],
    ]);
    expect(results[0]!.snippet).toBe("The Harbour");
    expect(results[1]!.title).toBe("Untitled Chapter");
    expect(results[3]!.title).toBe("No synopsis");
    expect(results[4]).toMatchObject({ povName: "Mara Quist", locationName: "Quay" });
  });

  it("finds scenes by the names of their characters", () => {
    expect(localResults("quist", chapters, scenes, names).map((r) => r.id)).toEqual(["s2", "s3"]);
    expect(localResults("   ", chapters, scenes, names)).toEqual([]);
  });

  it("adds manuscript hits only for scenes not found otherwise and caps at fifty", () => {
    const local = localResults("harbour", chapters, scenes, names);
    const merged = mergeResults(
      local,
      [
        { scene_id: "s1", chapter_id: "c1", snippet: "…harbour…" },
        { scene_id: "x", chapter_id: "c9", snippet: "…harbour wall…" },
      ],
      chapters,
      scenes,
    );
    expect(merged.slice(local.length)).toEqual([
      expect.objectContaining({ type: "manuscript", id: "x", title: "Unknown Chapter", field: "manuscript" }),
    ]);
    const many = Array.from({ length: 60 }, (_, i) => ({ scene_id: `m${i}`, chapter_id: "c1", snippet: "" }));
    expect(mergeResults(local, many, chapters, scenes)).toHaveLength(50);
  });

  it("cuts an excerpt around the first occurrence", () => {
    const text = "a".repeat(100) + "Needle" + "b".repeat(100);
    expect(excerpt(text, "needle")).toBe("…" + "a".repeat(60) + "Needle" + "b".repeat(60) + "…");
    expect(excerpt("short needle here", "needle")).toBe("short needle here");
    expect(excerpt("x".repeat(200), "none")).toBe("x".repeat(120));
  });

  it("marks every occurrence for highlighting", () => {
    expect(highlightParts("Harbour and harbour", "harbour")).toEqual([
      { text: "Harbour", hit: true },
      { text: " and ", hit: false },
      { text: "harbour", hit: true },
    ]);
  });
});
