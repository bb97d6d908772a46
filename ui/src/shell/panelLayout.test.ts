import { describe, expect, it } from "vitest";
import { chatGivesWay, chatPlacement, contextPanelFits, PAGE_MIN } from "./panelLayout";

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

describe("whether the chat gives way to the scene-context panel", () => {
  const side = (width: number) => ({ mode: "side", width }) as const;
  it.each([
    ["opened last, no room beside the chat", 904, side(305), "context", true],
    ["opened last, room beside the chat", 1224, side(360), "context", false],
    ["the chat opened last", 904, side(305), "chat", false],
    ["neither opened in this window", 904, side(305), null, false],
    ["both would be drawers under the page", 704, { mode: "drawer" } as const, "context", true],
    [
      "a drawer chat under a page with room for the panel",
      880,
      { mode: "drawer" } as const,
      "context",
      false,
    ],
    ["not measured yet", 0, side(360), "context", false],
  ] as const)("%s", (_, area, chat, front, gives) => expect(chatGivesWay(area, chat, front)).toBe(gives));
});
