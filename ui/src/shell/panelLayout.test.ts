import { describe, expect, it } from "vitest";
import { chatPlacement, contextPanelFits, PAGE_MIN } from "./panelLayout";

describe("where the chat goes", () => {
  it.each([
    ["not measured yet", 0, 360, { mode: "side", width: 360 }],
    ["a wide window keeps the writer's width", 1600, 360, { mode: "side", width: 360 }],
    ["room for less than the writer's width", PAGE_MIN + 1 + 320, 400, { mode: "side", width: 320 }],
    ["room for the narrowest chat", PAGE_MIN + 1 + 300, 360, { mode: "side", width: 300 }],
    ["one pixel less", PAGE_MIN + 300, 360, { mode: "drawer" }],
    ["a small window", 704, 360, { mode: "drawer" }],
  ])("%s", (_, area, preferred, placement) => expect(chatPlacement(area, preferred)).toEqual(placement));
});

describe("whether the scene-context panel fits beside the prose", () => {
  it.each([
    [0, true],
    [1224, true],
    [863, true],
    [826, false],
    [598, false],
  ])("in an editor page %i px wide: %s", (width, fits) => expect(contextPanelFits(width)).toBe(fits));
});
