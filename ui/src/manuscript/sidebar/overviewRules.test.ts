import { describe, expect, it } from "vitest";
import type { Chapter } from "../types";
import { makeScene } from "../../test/manuscriptFixtures";
import { attentionList, parseTarget, structureLine, targetProgress } from "./overviewRules";

const ch = (id: string, chapter_type = "regular", summary = ""): Chapter => ({
  id,
  book_id: "b",
  name: id,
  sort_order: 0,
  chapter_type,
  summary,
  word_count: 0,
});
const sc = makeScene;

describe("project overview", () => {
  it("counts only regular chapters and their scenes in the structure line", () => {
    const chapters = [ch("fm", "front_matter")];
    const scenes = [sc("p", "fm", 0, { word_count: 400 })];
    expect(structureLine(1, chapters, scenes, 0, 1)).toBe(
      "1 Book · 0 Chapters · 0 Scenes · 0 Timelines · 1 Event",
    );
  });

  it("exempts the last scene of each chapter from the no-content warning", () => {
    const chapters = [ch("c1", "regular", "told")];
    const scenes = [sc("a", "c1", 0), sc("b", "c1", 1), sc("c", "c1", 2)];
    expect(attentionList(chapters, scenes, 0)).toEqual([
      { key: "empty", kind: "scene", firstId: "a", text: "2 scenes with no content" },
    ]);
  });

  it("lists each warning with its count and first item", () => {
    const chapters = [ch("fm", "front_matter"), ch("c1"), ch("c2", "regular", "x")];
    const scenes = [
      sc("a", "c1", 0, { word_count: 10, status: "ai_updated", synopsis_stale: true }),
      sc("b", "c2", 0, { word_count: 10, synopsis: "set" }),
      sc("d", "c2", 1, { word_count: 10, synopsis: "older", synopsis_stale: true }),
      sc("p", "fm", 0, { word_count: 10, status: "ai_updated" }),
    ];
    // A scene with no synopsis counts as missing one, never also as outdated.
    expect(attentionList(chapters, scenes, 1).map((a) => a.text)).toEqual([
      "1 scene with no synopsis",
      "1 chapter unsummarised",
      "1 scene flagged AI updated",
      "1 scene with outdated synopses",
      "1 unresolved plot item",
    ]);
  });

  it("fills the target bar and keeps only positive targets", () => {
    expect(targetProgress(20000, 80000)).toEqual({
      percent: 25,
      label: `25% of ${(80000).toLocaleString()}`,
    });
    expect(targetProgress(90000, 80000).percent).toBe(100);
    expect(parseTarget("80,000")).toBe(80000);
    expect(parseTarget("0")).toBeNull();
    expect(parseTarget("many")).toBeNull();
  });
});
