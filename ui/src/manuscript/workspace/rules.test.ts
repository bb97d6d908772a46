import { describe, expect, it } from "vitest";
import {
  clampZoom,
  deletionRefused,
  initials,
  pageEstimate,
  parseTimelineHeight,
  planChapterDrop,
  planSceneDrop,
  statusBarTooltip,
  statusSegments,
  type Lists,
} from "./rules";
import { makeChapter, makeScene } from "../../test/manuscriptFixtures";
import { summaryBlocks } from "./SummaryText";

const ch = (id: string, sort_order: number, chapter_type = "regular", book_id = "b1") =>
  makeChapter(id, sort_order, { chapter_type, book_id });
const sc = (id: string, chapter_id: string, sort_order: number, status = "draft") =>
  makeScene(id, chapter_id, sort_order, { status });

// Front matter with two pages, C1 with three scenes, C2 with one, and a chapter of another book.
const lists: Lists = {
  books: [],
  chapters: [ch("fm", 0, "front_matter"), ch("c1", 1), ch("c2", 2), ch("x1", 1, "regular", "b2")],
  scenes: [
    sc("p1", "fm", 0),
    sc("p2", "fm", 1),
    sc("a", "c1", 0),
    sc("b", "c1", 1),
    sc("c", "c1", 2),
    sc("lone", "c2", 0),
    sc("other", "x1", 0),
  ],
};

describe("scene drops", () => {
  it.each([
    [
      "onto a later card of its chapter",
      "a",
      { type: "scene", id: "c" },
      { kind: "reorder", sceneIds: ["b", "c", "a"] },
    ],
    [
      "onto an earlier card of its chapter",
      "c",
      { type: "scene", id: "a" },
      { kind: "reorder", sceneIds: ["c", "a", "b"] },
    ],
    ["onto itself", "b", { type: "scene", id: "b" }, { kind: "none" }],
    ["onto its own column's empty area", "a", { type: "chapter", id: "c1" }, { kind: "none" }],
    [
      "onto a card of another chapter",
      "b",
      { type: "scene", id: "lone" },
      { kind: "move", sceneId: "b", targetChapterId: "c2", position: 0 },
    ],
    [
      "onto another chapter's empty area",
      "b",
      { type: "chapter", id: "c2" },
      { kind: "move", sceneId: "b", targetChapterId: "c2", position: 1 },
    ],
    ["the only scene of its chapter elsewhere", "lone", { type: "chapter", id: "c1" }, { kind: "none" }],
    ["a page into a regular chapter", "p1", { type: "chapter", id: "c1" }, { kind: "none" }],
    ["a scene into the front matter", "a", { type: "scene", id: "p2" }, { kind: "none" }],
    [
      "a page onto another page",
      "p2",
      { type: "scene", id: "p1" },
      { kind: "reorder", sceneIds: ["p2", "p1"] },
    ],
    ["into another book", "a", { type: "chapter", id: "x1" }, { kind: "none" }],
  ] as const)("%s", (_, scene, target, expected) => {
    expect(planSceneDrop(lists, scene, target)).toEqual(expected);
  });
});

describe("chapter drops", () => {
  it("moves the column to the target's place among all chapters of the book", () => {
    expect(planChapterDrop(lists, "c2", "c1")).toEqual(["fm", "c2", "c1"]);
    expect(planChapterDrop(lists, "c1", "c2")).toEqual(["fm", "c2", "c1"]);
  });
  it("never moves the front matter nor puts anything before it", () => {
    expect(planChapterDrop(lists, "fm", "c1")).toBeNull();
    expect(planChapterDrop(lists, "c2", "fm")).toBeNull();
    expect(planChapterDrop(lists, "c1", "x1")).toBeNull();
  });
});

describe("deletion requests the core would refuse", () => {
  it.each([
    ["the only book", { type: "book", id: "b1" }, { books: [{ id: "b1" }] }, true],
    ["one of two books", { type: "book", id: "b1" }, { books: [{ id: "b1" }, { id: "b2" }] }, false],
    ["the front matter", { type: "chapter", id: "fm" }, {}, true],
    ["a regular chapter with a sibling", { type: "chapter", id: "c1" }, {}, false],
    ["the last regular chapter of its book", { type: "chapter", id: "x1" }, {}, true],
    ["the last scene of its chapter", { type: "scene", id: "lone" }, {}, true],
    ["a scene with siblings", { type: "scene", id: "a" }, {}, false],
  ] as const)("%s", (_, item, patch, refused) => {
    expect(deletionRefused({ ...lists, ...(patch as Partial<Lists>) }, item)).toBe(refused);
  });
});

describe("figures shown on the board", () => {
  it("draws status segments in the fixed order with their share", () => {
    const segments = statusSegments([
      sc("1", "c", 0, "draft"),
      sc("2", "c", 1, "clean"),
      sc("3", "c", 2, "draft"),
    ]);
    expect(segments.map((s) => s.status)).toEqual(["clean", "draft"]);
    expect(statusBarTooltip(segments)).toBe("Reviewed: 33%, Draft: 67%");
    expect(statusSegments([])).toEqual([]);
  });
  it.each([
    [0, "0"],
    [1, "~1"],
    [250, "~1"],
    [251, "~2"],
  ])("estimates %i words as %s pages", (words, pages) => expect(pageEstimate(words)).toBe(pages));
  it.each([
    ["Ada Lovelace", "AL"],
    ["mary ann evans", "ME"],
    ["Ishmael", "IS"],
  ])("shows %s as %s", (name, shown) => expect(initials(name)).toBe(shown));
  it("keeps zoom and the timeline height within bounds", () => {
    expect(clampZoom(0.8)).toBe(1);
    expect(clampZoom(1.2 + 0.2)).toBe(1.4);
    expect(clampZoom(3.4)).toBe(3);
    expect(parseTimelineHeight("40")).toBe(80);
    expect(parseTimelineHeight("412.7")).toBe(412);
    expect(parseTimelineHeight("tall")).toBe(300);
    expect(parseTimelineHeight(null)).toBe(300);
  });
});

describe("a chapter summary on the board", () => {
  it.each([
    ["plain text", "Mira waits.", [{ kind: "text", text: "Mira waits." }]],
    [
      "dash points",
      "- Mira counts the ships\n- One does not come home",
      [{ kind: "list", items: ["Mira counts the ships", "One does not come home"] }],
    ],
    [
      "a line, then star points, then a line",
      "Dawn.\n* Boats out\n*  Nets in\n\nDusk.",
      [
        { kind: "text", text: "Dawn." },
        { kind: "list", items: ["Boats out", "Nets in"] },
        { kind: "text", text: "Dusk." },
      ],
    ],
    ["a hyphen inside a line", "Half-light - then dark", [{ kind: "text", text: "Half-light - then dark" }]],
  ])("%s", (_, summary, blocks) => expect(summaryBlocks(summary)).toEqual(blocks));
});
