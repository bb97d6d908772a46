import { describe, expect, it } from "vitest";
import type { Character } from "../types";
import { matrixRows } from "./matrixRows";
import type { KnowledgeEntry, TimelineEntity } from "./types";

const character = (id: string, name: string) => ({ id, name }) as Character;
const pin = (entity_id: string, sort_order: number): TimelineEntity => ({
  timeline_id: "t",
  entity_type: "character",
  entity_id,
  sort_order,
});
const knows = (entity_id: string, entity_type = "character") =>
  ({ id: `k-${entity_id}`, entity_type, entity_id, event_id: "e", content: "x" }) as KnowledgeEntry;

describe("knowledge matrix rows", () => {
  const cast = [character("a", "Ada"), character("b", "Ben"), character("c", "Cora"), character("d", "Dov")];
  it.each([
    {
      name: "pinned only, in their order",
      pinned: [pin("b", 1), pin("a", 0)],
      knowledge: [],
      rows: ["a", "b"],
    },
    {
      name: "a character with knowledge but no pin follows the pinned, by name",
      pinned: [pin("b", 0)],
      knowledge: [knows("d"), knows("c"), knows("b")],
      rows: ["b", "c", "d"],
    },
    {
      name: "knowledge of a location adds no row",
      pinned: [],
      knowledge: [knows("a", "location")],
      rows: [],
    },
    {
      name: "a pin of a deleted character is skipped",
      pinned: [pin("gone", 0)],
      knowledge: [knows("a")],
      rows: ["a"],
    },
  ])("$name", ({ pinned, knowledge, rows }) => {
    expect(matrixRows(pinned, cast, knowledge).map((c) => c.id)).toEqual(rows);
  });
});
