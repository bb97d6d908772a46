import { describe, expect, it } from "vitest";
import type { KnowledgeEntry, TimelineEvent } from "../../../world/timelineTypes";
import type { Item } from "../../../world/types";
import { knowledgeAtEvent, plotItemsAt, sceneLabel, truncateText } from "./sceneContext";
import { makeChapter, makeScene } from "../../../test/manuscriptFixtures";
import { makeItem } from "../../../test/worldFixtures";

const chapter = (id: string, sort_order: number, name = id.toUpperCase()) =>
  makeChapter(id, sort_order, { book_id: "b", name });
const scene = (id: string, chapter_id: string, sort_order: number, item_ids: string[] = []) =>
  makeScene(id, chapter_id, sort_order, {
    event_position: "",
    scene_type: "scene",
    item_ids: JSON.stringify(item_ids),
  });
const item = (id: string, extra: Partial<Item> = {}) =>
  makeItem(id, { item_type: "clue", requires_resolution: true, ...extra });

// Chapter two comes first in reading order, whatever the list order.
const chapters = [chapter("c1", 1), chapter("c2", 0)];
const scenes = [
  scene("s3", "c1", 0, ["knife"]),
  scene("s1", "c2", 0, ["letter"]),
  scene("s2", "c2", 1, ["knife", "key"]),
  scene("s4", "c1", 1, ["late"]),
];

describe("plot items at a scene", () => {
  const items = [
    item("knife"),
    item("letter", { resolved_in_scene_id: "s4" }),
    item("key", { introduced_in_scene_id: "s3" }),
    item("late"),
    item("prop", { requires_resolution: false }),
    item("nowhere"),
    item("lost", { introduced_in_scene_id: "gone" }),
  ];
  it("lists open items introduced up to the scene, in reading order, with their state", () => {
    const shown = plotItemsAt("s2", items, chapters, scenes).map((p) => [p.item.id, p.introducedAt, p.state]);
    expect(shown).toEqual([
      ["letter", "s1", "Resolved"],
      ["knife", "s2", "Introduced here"],
    ]);
    const later = plotItemsAt("s3", items, chapters, scenes).map((p) => [p.item.id, p.state]);
    expect(later).toEqual([
      ["letter", "Resolved"],
      ["knife", "Unresolved"],
      ["key", "Introduced here"],
    ]);
  });
});

describe("scene labels", () => {
  it.each([
    ["s4", "C1 · Sc 2"],
    ["s1", "C2 · Sc 1"],
    ["gone", "Unknown"],
  ])("%s reads %s", (id, label) => expect(sceneLabel(id, chapters, scenes)).toBe(label));
});

describe("knowledge as of the scene's event", () => {
  const event = (id: string, timeline_id: string, sort_order: number): TimelineEvent => ({
    id,
    timeline_id,
    name: id,
    description: "",
    sort_order,
    is_shared: false,
    event_date: null,
  });
  const events = [event("e1", "t1", 0), event("e2", "t1", 1), event("e3", "t1", 2), event("x1", "t2", 0)];
  const known = (event_id: string) => ({ id: `k-${event_id}`, event_id }) as KnowledgeEntry;
  const entries = [known("e1"), known("e3"), known("x1"), known("e2")];
  it("keeps entries of the same timeline up to the event, or all without one", () => {
    expect(knowledgeAtEvent(entries, "e2", events).map((k) => k.event_id)).toEqual(["e1", "e2"]);
    expect(knowledgeAtEvent(entries, null, events)).toHaveLength(4);
  });
});

describe("short texts", () => {
  it("strips Markdown before cutting and ends a cut with an ellipsis", () => {
    expect(truncateText("**Bold** start of a long text", 14)).toBe("Bold start of…");
    expect(truncateText("Short", 14)).toBe("Short");
  });
});
