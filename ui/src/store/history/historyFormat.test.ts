import { describe, expect, it } from "vitest";
import { entryKind, formatSize, groupByDay, relativeTime } from "./historyFormat";

describe("history labels", () => {
  it.each([
    ["Manual save", "⌘", false],
    ["Auto-snapshot: chapter switch", "⏱", false],
    ["Accepted AI suggestion", "✦", true],
    ["Restored from abc", "↩", true],
    ["Initial project", "◆", false],
    ["Outline: applied", "★", true],
  ])("%s", (message, icon, named) => {
    expect(entryKind(message)).toEqual({ icon, named });
  });

  it.each([
    [30, "Just now"],
    [125, "2m ago"],
    [7300, "2h ago"],
    [90000, "Yesterday"],
  ])("%i seconds ago reads %s", (ago, text) => {
    expect(relativeTime(1_000_000 - ago, 1_000_000)).toBe(text);
  });

  it.each([
    [1000, "1000 B"],
    [1536, "1.5 KB"],
    [3 * 1024 * 1024, "3.0 MB"],
  ])("%i bytes reads %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("heads a day twice when its entries are not together", () => {
    const day = 86400;
    const base = new Date(2024, 5, 10, 12).getTime() / 1000;
    const groups = groupByDay([{ timestamp: base }, { timestamp: base - day }, { timestamp: base + 60 }]);
    expect(groups.map((g) => g.entries.length)).toEqual([1, 1, 1]);
  });
});
