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
    [
      "a rewritten stretch reads as one change, not word by word",
      "the ferry crossed the water",
      "the other desk rewrote the water",
      [
        ["equal", "the "],
        ["removed", "ferry crossed"],
        ["added", "other desk rewrote"],
        ["equal", " the water"],
      ],
    ],
    [
      "changes in two paragraphs stay apart",
      "red kite\n\nblue wren",
      "red hawk\n\nblue tit",
      [
        ["equal", "red "],
        ["removed", "kite"],
        ["added", "hawk"],
        ["equal", "\n\nblue "],
        ["removed", "wren"],
        ["added", "tit"],
      ],
    ],
  ])("%s", (_name, oldText, newText, expected) => {
    expect(wordDiff(oldText, newText).map((p) => [p.kind, p.text])).toEqual(expected);
  });

  it("still finds the one changed word of a long scene", () => {
    // Far past the four thousand words a side the hand-written table gave up at.
    const paragraphs = Array.from({ length: 400 }, (_, i) => `Heron ${i} waded through the reeds at dusk.`);
    const changed = [...paragraphs];
    changed[211] = "Heron 211 waded through the rushes at dusk.";
    const pieces = wordDiff(paragraphs.join("\n\n"), changed.join("\n\n"));
    expect(pieces.filter((p) => p.kind !== "equal")).toEqual([
      { kind: "removed", text: "reeds" },
      { kind: "added", text: "rushes" },
    ]);
    expect(pieces.map((p) => p.text).join("")).toContain(paragraphs[0]);
  });

  it("keeps every word of two long texts that share nothing", () => {
    const old = "alder ".repeat(6000);
    const now = "birch ".repeat(6000);
    const pieces = wordDiff(old, now);
    const side = (kind: string) =>
      pieces
        .filter((p) => p.kind === "equal" || p.kind === kind)
        .map((p) => p.text)
        .join("");
    expect([side("removed"), side("added")]).toEqual([old, now]);
  });

  it("reads paragraph texts with blank lines between", () => {
    expect(plainTextOf("<p>a <b>b</b></p><p>c</p>")).toBe("a b\n\nc");
    expect(plainTextOf("just text")).toBe("just text");
  });
});
