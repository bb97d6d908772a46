import { describe, expect, it } from "vitest";
import { compareVersions, formatBytes } from "./version";

describe("update versions and sizes", () => {
  it.each([
    ["v1.0.10", "1.0.9", 1],
    ["1.0", "1.0.0", 0],
    ["1.2.0", "v1.10", -1],
  ])("compares %s with %s", (a, b, expected) => expect(compareVersions(a, b)).toBe(expected));
  it.each([
    [0, "0 B"],
    [500, "500.0 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
  ])("formats %i bytes", (n, text) => expect(formatBytes(n)).toBe(text));
});
