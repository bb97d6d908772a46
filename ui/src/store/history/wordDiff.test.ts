// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { plainTextOf, wordDiff } from "./wordDiff";

describe("wordDiff", () => {
  it.each([
    ["identical", "the cat sat", "the cat sat", [["equal", "the cat sat"]]],
    ["both empty", "", "", []],
    [
      "changed word",
      "the cat sat",
      "the dog sat",
      [
        ["equal", "the "],
        ["removed", "cat"],
        ["added", "dog"],
        ["equal", " sat"],
      ],
    ],
    [
      "added at the end",
      "a b",
      "a b c",
      [
        ["equal", "a b"],
        ["added", " c"],
      ],
    ],
    ["all new", "", "new text", [["added", "new text"]]],
  ])("%s", (_name, oldText, newText, expected) => {
    expect(wordDiff(oldText, newText).map((p) => [p.kind, p.text])).toEqual(expected);
  });

  it("gives up word by word past the cap and shows whole texts", () => {
    const old = "w ".repeat(2001);
    const now = "v ".repeat(2001);
    expect(wordDiff(old, now)).toEqual([
      { kind: "removed", text: old },
      { kind: "added", text: now },
    ]);
  });

  it("reads paragraph texts with blank lines between", () => {
    expect(plainTextOf("<p>a <b>b</b></p><p>c</p>")).toBe("a b\n\nc");
    expect(plainTextOf("just text")).toBe("just text");
  });
});
