// @vitest-environment jsdom
import { act, createElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type Mounted, mountRoot, unmountRoot } from "../test/renderRoot";
import { useExportStore } from "./exportStore";
import { PreviewPanel } from "./PreviewPanel";

let mounted: Mounted;
beforeEach(() => {
  mounted = mountRoot();
  // jsdom has no image addresses of its own.
  URL.createObjectURL = () => "blob:page";
  URL.revokeObjectURL = () => undefined;
});
afterEach(() => unmountRoot(mounted));

async function show(svgs: number, total: number | null, page = 0) {
  useExportStore.setState({
    previewSvgs: Array.from({ length: svgs }, (_, i) => `<svg>${i}</svg>`),
    previewTotalPages: total,
    previewPage: page,
    previewLoading: false,
    previewError: null,
    contentLoading: false,
  });
  await act(async () => mounted.root.render(createElement(PreviewPanel)));
}

const shown = () => mounted.host.querySelector(".export-preview__nav span")?.textContent;
const button = (label: string) =>
  [...mounted.host.querySelectorAll("button")].find((b) => b.textContent === label)!;

describe("the preview's page count", () => {
  it("counts the whole book while it shows its first pages", async () => {
    await show(5, 15);
    expect(shown()).toBe("Page 1 of 15");
    await show(5, 15, 4);
    expect(shown()).toBe("Page 5 of 15");
    // The preview holds no sixth page to go to.
    expect(button("Next ›").disabled).toBe(true);
  });

  it("says the count is still coming rather than a wrong one, and a book of one page has no buttons", async () => {
    await show(5, null);
    expect(shown()).toBe("Page 1 of …");
    await show(1, 1);
    expect(shown()).toBeUndefined();
  });
});
