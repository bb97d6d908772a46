import { describe, expect, it } from "vitest";
import {
  LENSES,
  isDirectedType,
  lensKeeps,
  relationshipColor,
  relationshipSentence,
} from "./relationshipTypes";

const rel = (type: string, bidirectional: boolean, label = "", b: string | null = "Ben") => ({
  id: "r1",
  type,
  label,
  bidirectional,
  character_a_name: "Ann",
  character_b_name: b,
});

describe("relationship sentences", () => {
  it.each([
    ["mutual with a plural phrase", rel("friend", true), "Ann & Ben are friends"],
    ["mutual without one, labelled", rel("mentor", true, "old teacher"), "Ann & Ben — old teacher"],
    ["mutual without one or label", rel("custom", true), "Ann & Ben — custom"],
    ["directed phrase", rel("mentor", false), "Ann is mentor to Ben"],
    ["one-way without phrase, labelled", rel("rival", false, "outbids"), "Ann — outbids — Ben"],
    ["one-way, nothing else, missing name", rel("custom", false, "", null), "Ann → ? (custom)"],
    ["a phrase wins over the label", rel("enemy", true, "feud"), "Ann & Ben are enemies"],
  ])("%s", (_case, r, sentence) => {
    expect(relationshipSentence(r)).toBe(sentence);
  });

  it("reads the selected phase's type instead of the relationship's", () => {
    expect(relationshipSentence(rel("friend", true), "spouse")).toBe("Ann & Ben are spouses");
    expect(relationshipSentence(rel("friend", false), "employer")).toBe("Ann is employer of Ben");
  });

  it("takes no phrase from the object prototype", () => {
    expect(relationshipSentence(rel("constructor", false))).toBe("Ann → Ben (constructor)");
    expect(isDirectedType("toString")).toBe(false);
  });
});

describe("relationship types", () => {
  it("draws an unknown type in the colour of custom", () => {
    expect(relationshipColor("nemesis")).toBe(relationshipColor("custom"));
    expect(relationshipColor("spouse")).toBe("#f472b6");
  });

  it("treats exactly the eight directed types as directed", () => {
    const directed = ["parent", "child", "grandparent", "mentor", "suspect", "victim", "witness", "employer"];
    for (const t of directed) expect(isDirectedType(t)).toBe(true);
    for (const t of ["friend", "sibling", "custom", "enemy"]) expect(isDirectedType(t)).toBe(false);
  });
});

describe("lenses", () => {
  const family = LENSES.find((l) => l.id === "family")!;
  it("shows three tabs in order", () => {
    expect(LENSES.filter((l) => l.tab).map((l) => l.label)).toEqual(["Network", "Family", "Organisation"]);
  });
  it("keeps a relationship by its own type or any of its phases", () => {
    expect(lensKeeps(family, { id: "r1", type: "sibling" })).toBe(true);
    expect(lensKeeps(family, { id: "r1", type: "friend" })).toBe(false);
    const phases = [
      { relationship_id: "r2", type: "spouse" },
      { relationship_id: "r1", type: "romantic" },
    ];
    expect(lensKeeps(family, { id: "r1", type: "friend" }, phases)).toBe(true);
    expect(lensKeeps(family, { id: "r3", type: "friend" }, phases)).toBe(false);
    expect(lensKeeps(LENSES[0], { id: "r3", type: "anything" })).toBe(true);
  });
});
