import { describe, expect, it } from "vitest";
import { type ListEntry, buildLocationTree, filterEntries, groupEntries, readStringList } from "./entityList";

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
    expect(readStringList(text)).toEqual(expected);
  });
});

describe("location tree", () => {
  const place = (id: string, parent_id: string | null = null) => ({ id, name: id, parent_id });
  it("puts children right after their parent, indented by depth, and strays unindented at the end", () => {
    const list = [
      place("room", "inn"),
      place("lost", "nowhere"),
      place("inn", "town"),
      place("town"),
      place("a", "b"),
      place("b", "a"),
    ];
    expect(buildLocationTree(list).map((e) => e.label)).toEqual([
      "town",
      "  ⤷ inn",
      "    ⤷ room",
      "lost",
      "a",
      "b",
    ]);
  });
});
