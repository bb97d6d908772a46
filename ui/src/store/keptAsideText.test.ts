import { describe, expect, it } from "vitest";
import {
  deleteQuestion,
  keptAmount,
  keptWhen,
  reasonSentence,
  restoredLine,
  rowLines,
  sceneLabel,
  whatLines,
} from "./keptAsideText";
import type { KeptAside, KeptReason, KeptRow, RowKind } from "./types";

const row = (kind: RowKind, name: string): KeptRow => ({
  kind,
  id: `${kind}-${name}`,
  name,
  state: "missing",
});
const entry = (over: Partial<KeptAside>): KeptAside => ({
  folder: "/d/projects/_replaced-p1",
  project_id: "p1",
  name: "Moor",
  kept_at: "2026-02-03T10:05:00Z",
  scenes: 0,
  files: 0,
  reason: "older_copy",
  scene_list: [],
  rows: [],
  ...over,
});

describe("kept-aside wording", () => {
  it.each([
    ["changed_elsewhere", "The file was changed on another computer."],
    ["older_copy", "An older copy of the file was put back."],
    ["reload", "You chose Reload."],
    ["removal", "The project was removed from recent projects."],
    ["unknown", "The project file lacked it."],
  ] as [KeptReason, string][])("says why for %s", (reason, sentence) => {
    expect(reasonSentence(reason)).toBe(sentence);
  });

  it.each([
    ["one of a kind", [row("character", "Ann")], ["1 character: Ann"]],
    [
      "kinds in the story bible's order, plural nouns",
      [row("memory", "m1"), row("character", "Ann"), row("world_entry", "Tides"), row("character", "Bob")],
      ["2 characters: Ann, Bob", "1 world entry: Tides", "1 memory: m1"],
    ],
    [
      "long lists counted past four names",
      ["A", "B", "C", "D", "E", "F"].map((n) => row("location", n)),
      ["6 locations: A, B, C, D and 2 more"],
    ],
    ["an unnamed row", [row("note", "")], ["1 note: Unnamed"]],
    ["nothing", [], []],
  ] as [string, KeptRow[], string[]][])("names rows: %s", (_name, rows, lines) => {
    expect(rowLines(rows)).toEqual(lines);
  });

  it.each([
    [{ title: "Arrival", chapter: "Chapter 1" }, "“Arrival” in Chapter 1"],
    [{ title: "Arrival", chapter: null }, "“Arrival”"],
    [{ title: "  ", chapter: "Chapter 2" }, "“Untitled scene” in Chapter 2"],
  ])("labels a scene %#", (scene, label) => {
    expect(sceneLabel(scene)).toBe(label);
  });

  it.each([
    [
      "scenes with chapters and rows",
      entry({
        scene_list: [
          { path: "m/a.md", scene_id: "a", title: "Arrival", chapter: "Chapter 1" },
          { path: "m/b.md", scene_id: "b", title: "Fog", chapter: "Chapter 2" },
        ],
        rows: [row("character", "Ann"), row("character", "Bob")],
      }),
      ["2 scenes: “Arrival” in Chapter 1, “Fog” in Chapter 2", "2 characters: Ann, Bob"],
    ],
    // Entries of earlier versions name nothing: their counts stand in.
    [
      "an earlier version's entry",
      entry({ reason: "unknown", scenes: 2, files: 3 }),
      ["2 scenes", "1 other file"],
    ],
  ] as [string, KeptAside, string[]][])("says what an entry holds: %s", (_name, kept, lines) => {
    expect(whatLines(kept)).toEqual(lines);
  });

  it("tells two entries of one project apart by time, reason and content", () => {
    const now = new Date("2026-02-03T18:00:00Z");
    const a = entry({
      kept_at: "2026-02-03T10:05:00Z",
      scene_list: [{ path: "x", scene_id: null, title: "Arrival", chapter: null }],
    });
    const b = entry({ kept_at: "2026-02-03T11:40:00Z", reason: "reload", rows: [row("item", "Lamp")] });
    const headline = (k: KeptAside) =>
      [keptWhen(k.kept_at, now), reasonSentence(k.reason), ...whatLines(k)].join(" ");
    expect(headline(a)).not.toBe(headline(b));
    expect(keptWhen(a.kept_at, now)).toMatch(/^Today at \d\d:\d\d$/);
  });

  it.each([
    [{ scenes: 1, rows: 0 }, [], "1 scene"],
    [
      { scenes: 2, rows: 2 },
      [row("character", "Ann"), row("item", "Lamp")],
      "2 scenes, 1 character and 1 item",
    ],
    [{ scenes: 0, rows: 3 }, [], "3 story bible entries"],
    [{ scenes: 0, rows: 0 }, [], "your work"],
  ] as [{ scenes: number; rows: number }, KeptRow[], string][])(
    "counts kept work %#",
    (summary, rows, text) => {
      expect(keptAmount(summary, rows)).toBe(text);
    },
  );

  it("asks before deleting, naming what would go", () => {
    expect(deleteQuestion(entry({ rows: [row("character", "Ann")] }))).toBe(
      "Delete the work kept aside from “Moor” (1 character: Ann)? It is in no project file, so it cannot be brought back.",
    );
  });

  const twoScenes = {
    scene_list: [
      { path: "m/x.md", scene_id: "x", title: "Ferry", chapter: "Chapter 4" },
      { path: "m/y.md", scene_id: "y", title: "Quay", chapter: "Chapter 5" },
    ],
    rows: [row("item", "Oar"), row("location", "Pier")],
  };
  it.each([
    [
      "one scene and one row back, the rest named as only here",
      entry({
        ...twoScenes,
        restored: [
          { at: "2026-02-03T11:00:00Z", path: "m/x.md" },
          { at: "2026-02-03T11:01:00Z", id: "item-Oar", kind: "item" },
        ],
      }),
      "Delete the work kept aside from “Moor”? What was restored from it is in the project now. " +
        "Only here: 1 scene: “Quay” in Chapter 5; 1 location: Pier. That is in no project file, so it cannot be brought back.",
    ],
    [
      "one field of a row taken back: the row is still only here",
      entry({
        rows: [row("character", "Una")],
        restored: [{ at: "2026-02-03T11:00:00Z", id: "character-Una", field: "goals" }],
      }),
      "Delete the work kept aside from “Moor”? What was restored from it is in the project now. " +
        "Only here: 1 character: Una. That is in no project file, so it cannot be brought back.",
    ],
    [
      "everything back",
      entry({
        scene_list: [twoScenes.scene_list[0]],
        restored: [{ at: "2026-02-03T11:00:00Z", path: "m/x.md" }],
      }),
      "Delete the work kept aside from “Moor”? What was restored from it is in the project now. " +
        "Deleting removes only this kept copy.",
    ],
  ] as [string, KeptAside, string][])(
    "tells what deleting loses after a restore: %s",
    (_name, kept, question) => {
      expect(deleteQuestion(kept)).toBe(question);
    },
  );

  it("says when something was last restored, in local time", () => {
    const now = new Date("2026-02-05T18:00:00Z");
    const at = (iso: string) =>
      entry({
        restored: [
          { at: "2026-02-01T08:00:00Z", path: "a" },
          { at: iso, path: "b" },
        ],
      });
    const local = (iso: string) =>
      new Date(iso).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" });
    expect(restoredLine(at("2026-02-05T16:41:00Z"), now)).toBe(`Restored ${local("2026-02-05T16:41:00Z")}`);
    expect(restoredLine(at("2026-02-04T09:10:00Z"), now)).toBe(
      `Restored yesterday at ${local("2026-02-04T09:10:00Z")}`,
    );
    expect(restoredLine(entry({}), now)).toBeNull();
  });
});
