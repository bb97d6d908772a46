import { describe, expect, it } from "vitest";
import { type ListEntry, filterEntries, groupEntries, readAliases } from "./entityList";

const entry = (name: string, group?: string, subtitle?: string): ListEntry => ({
  id: name,
  name,
  group,
  subtitle,
});
const names = (list: ListEntry[]) => list.map((e) => e.name);

describe("story-bible lists", () => {
  const cast = [entry("Ada", "protagonist"), entry("Bea", "minor", "Baker"), entry("Prosper", "foil")];

  it.each([
    ["", ["Ada", "Bea", "Prosper"]],
    ["   ", ["Ada", "Bea", "Prosper"]],
    ["PRO", ["Ada", "Prosper"]], // the group is searched too
    ["bak", ["Bea"]],
    [" bea", []], // typed spaces are kept
    ["zed", []],
  ])("search %j lists %j", (search, expected) => {
    expect(names(filterEntries(cast, search))).toEqual(expected);
  });

  it("groups in the given order, unknown groups after in first-seen order, none as other", () => {
    const list = [
      entry("a", "lore"),
      entry("b", "magic"),
      entry("c"),
      entry("d", "general"),
      entry("e", "lore"),
    ];
    expect(
      groupEntries(list, ["general", "magic", "politics"]).map((g) => [g.group, names(g.entries)]),
    ).toEqual([
      ["general", ["d"]],
      ["magic", ["b"]],
      ["lore", ["a", "e"]],
      ["other", ["c"]],
    ]);
  });

  it.each([
    ["", []],
    ["[]", []],
    ["not json", []],
    ['{"a":1}', []],
    ['["Ace","Red"]', ["Ace", "Red"]],
  ])("reads aliases %j as %j", (text, expected) => {
    expect(readAliases(text)).toEqual(expected);
  });
});
