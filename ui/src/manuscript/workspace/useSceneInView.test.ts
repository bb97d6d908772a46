import { describe, expect, it } from "vitest";
import { scrollToShow } from "./useSceneInView";

// A board 384 × 180 at (56, 154), as a 760 × 700 window with the chat drawer leaves it.
const view = { left: 56, top: 154, right: 440, bottom: 334 };
const card = (left: number, top: number, width = 260, height = 100) => ({
  left,
  top,
  right: left + width,
  bottom: top + height,
});

describe("the scroll that shows a scene card whole", () => {
  it.each([
    ["already whole", card(81, 200), null],
    ["out to the right and below: the least across and down", card(377, 301), { left: 197, top: 67 }],
    ["cut on the left", card(30, 180), { left: -26, top: 0 }],
    ["cut at the top", card(100, 140), { left: 0, top: -14 }],
    ["wider than the board", card(60, 160, 400), null],
    ["taller than the board", card(60, 160, 260, 181), null],
  ])("%s", (_, c, want) => expect(scrollToShow(view, c)).toEqual(want));
});
