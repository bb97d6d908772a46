// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountRoot, unmountRoot } from "../test/renderRoot";
import { ExportDialog } from "./ExportDialog";
import { useExportStore } from "./exportStore";
import { EXPORT_PRESETS } from "./presets";
import type { ExportSettings } from "./types";

let root: Root;
let host: HTMLDivElement;
let updates: Partial<ExportSettings>[];

const base: ExportSettings = {
  ...EXPORT_PRESETS[0].settings,
  mirrorMargins: false,
  paragraphStyle: "indented",
  includeTitlePage: true,
};

async function show(settings: Partial<ExportSettings> = {}) {
  updates = [];
  useExportStore.setState({
    open: true,
    format: "pdf",
    settings: { ...base, ...settings },
    updateSettings: (partial) => updates.push(partial),
  });
  await act(async () => root.render(createElement(ExportDialog)));
  // The sections that start closed are opened, so every row can be reached.
  for (const header of host.querySelectorAll<HTMLButtonElement>(".export-section__header"))
    if (header.getAttribute("aria-expanded") === "false") await act(async () => header.click());
}

const control = (label: string) => host.querySelector<HTMLElement>(`[aria-label="${label}"]`);

/** Types or picks `value` the way React sees a person do it. */
async function enter(label: string, value: string) {
  const element = control(label)! as HTMLInputElement | HTMLSelectElement;
  const proto =
    element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(element, value);
    element.dispatchEvent(
      new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }),
    );
  });
}

beforeEach(() => {
  ({ host, root } = mountRoot());
});
afterEach(() => {
  unmountRoot({ host, root });
});

describe("the export settings", () => {
  // Each row edits the setting it names, whatever kind of control it has.
  it.each([
    ["Width (in)", "6.5", { pageWidth: 6.5 }],
    ["Height (in)", "9", { pageHeight: 9 }],
    ["Left", "0.9", { marginInside: 0.9 }],
    ["Right", "0.7", { marginOutside: 0.7 }],
    ["Font Size", "", { fontSize: 0 }],
    ["Paragraph Spacing", "1.2", { paragraphSpacing: 1.2 }],
    ["First-line Indent", "0.4", { firstLineIndent: 0.4 }],
    ["Page Size", "pocket", { pageWidth: 4.25, pageHeight: 6.875 }],
    ["Heading Font", "", { headingFontFamily: "" }],
    ["Chapter Start", "right-page", { chapterStartOn: "right-page" }],
    ["Title Page Alignment", "left", { titlePageAlignment: "left" }],
    ["Scene Break Text", "~", { sceneBreakText: "~" }],
    ["Author Name", "Ann Other", { authorName: "Ann Other" }],
  ] as const)("%s", async (label, value, expected) => {
    await show();
    await enter(label, value);
    expect(updates).toEqual([expected]);
  });

  it("switches flip their own setting and say so in their words", async () => {
    await show({ hyphenation: false, includeToc: true });
    expect(control("Hyphenation")!.textContent).toBe("Off");
    expect(control("Include Table of Contents")!.textContent).toBe("Yes");
    expect(control("Running Heads")!.textContent).toBe("Off");
    await act(async () => control("Hyphenation")!.click());
    await act(async () => control("Include Table of Contents")!.click());
    await act(async () => control("Running Heads")!.click());
    expect(updates).toEqual([{ hyphenation: true }, { includeToc: false }, { runningHeads: true }]);
  });

  it("rows follow the settings they depend on", async () => {
    await show({ mirrorMargins: true, paragraphStyle: "block", includeTitlePage: false });
    for (const label of ["Inside (gutter)", "Outside", "Include Title Page"])
      expect(control(label)).not.toBeNull();
    for (const label of ["Left", "Right", "First-line Indent", "Author Name", "Title Page Alignment"])
      expect(control(label)).toBeNull();
    expect(host.textContent).not.toContain("Cover Image");
  });
});

describe("the end of an export", () => {
  it("says where the book was written, and the button its format while nothing is written", async () => {
    useExportStore.setState({
      writtenPath: "/home/ada/Books/The Salt Road.pdf",
      error: null,
      exporting: false,
    });
    await show();
    expect(host.querySelector('[role="status"]')?.textContent).toBe(
      "Exported to /home/ada/Books/The Salt Road.pdf",
    );
    expect(host.querySelector(".button--primary")?.textContent).toBe("Export PDF");
    // Nothing is left to cancel once the book is written.
    const dismiss = () => host.querySelector(".dialog__buttons .button:not(.button--primary)")?.textContent;
    expect(dismiss()).toBe("Close");
    useExportStore.setState({ writtenPath: null, exporting: true });
    await show();
    expect(host.querySelector('[role="status"]')).toBeNull();
    expect(host.querySelector(".button--primary")?.textContent).toBe("Exporting…");
    expect(dismiss()).toBe("Cancel");
  });
});
