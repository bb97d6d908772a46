import { describe, expect, it } from "vitest";
import { relativeDay } from "./relativeDay";
import { snapshotMessage } from "./SnapshotDialog";

const now = new Date("2026-03-10T12:00:00Z");
const hoursAgo = (h: number) => new Date(now.getTime() - h * 3_600_000).toISOString();

describe("relativeDay", () => {
  it.each([
    [hoursAgo(23), "Today"],
    [hoursAgo(26), "Yesterday"],
    [hoursAgo(3 * 24 + 1), "3 days ago"],
    [hoursAgo(6 * 24 + 23), "6 days ago"],
    [hoursAgo(7 * 24), new Date(hoursAgo(7 * 24)).toLocaleDateString()],
  ])("%s is %s", (when, expected) => {
    expect(relativeDay(when, now)).toBe(expected);
  });
});

describe("snapshotMessage", () => {
  it.each([
    ["", "Manual snapshot"],
    ["   ", "Manual snapshot"],
    ["  Before the fire ", "Before the fire"],
  ])("%j gives %j", (text, expected) => expect(snapshotMessage(text)).toBe(expected));
});
