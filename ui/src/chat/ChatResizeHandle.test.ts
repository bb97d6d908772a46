import { describe, expect, it } from "vitest";
import { resizeByKey } from "./ChatResizeHandle";

describe("the chat's edge moved by keys", () => {
  const drawer = { mode: "drawer" } as const;
  const side = { mode: "side", width: 360 } as const;
  it.each([
    ["the drawer grows with Up", drawer, 0.4, "ArrowUp", { share: 0.45 }],
    ["the drawer shrinks with Down", drawer, 0.35, "ArrowDown", { share: 0.3 }],
    ["Home gives the drawer its least", drawer, 0.5, "Home", { share: 0.25 }],
    ["End gives the drawer its most", drawer, 0.3, "End", { share: 0.6 }],
    ["beside the page Left widens", side, 340, "ArrowLeft", { width: 360 }],
    ["beside the page Right narrows", side, 420, "ArrowRight", { width: 400 }],
    ["Home gives the side panel its least", side, 500, "Home", { width: 300 }],
    ["End gives the side panel its most", side, 310, "End", { width: 640 }],
    ["the drawer leaves Left to the page", drawer, 0.4, "ArrowLeft", null],
    ["the side panel leaves Up to the page", side, 360, "ArrowUp", null],
    ["other keys pass", side, 360, "Enter", null],
  ])("%s", (_, placement, size, key, want) => {
    const next = resizeByKey(key, placement, size);
    if (want && "share" in want && next && "share" in next) expect(next.share).toBeCloseTo(want.share);
    else expect(next).toEqual(want);
  });
});
