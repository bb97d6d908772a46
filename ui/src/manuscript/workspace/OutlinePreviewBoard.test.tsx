// @vitest-environment jsdom
// The outline preview on the board: its change summary, column numbers and
// badges, and the accept and dismiss buttons going through the store.
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import type { OutlinePreview, OutlinePreviewChapter } from "../types";
import { useWorkspaceStore } from "../workspaceStore";
import { OutlinePreviewBoard } from "./OutlinePreviewBoard";
import { mountRoot, unmountRoot } from "../../test/renderRoot";
import { previewChapterLabels, previewSummary, sceneBadge } from "./outlinePreview";

const chapter = (over: Partial<OutlinePreviewChapter>): OutlinePreviewChapter => ({
  id: "c",
  name: "",
  summary: "",
  chapter_type: "regular",
  change: "unchanged",
  scenes: [],
  ...over,
});

const preview: OutlinePreview = {
  preview_id: "p1",
  book_id: "b1",
  operations: [{ action: "add_chapter", chapter_name: "Epilogue" }],
  chapters: [
    chapter({ id: "bp", name: "Book Pages", chapter_type: "front_matter" }),
    chapter({
      id: "c1",
      name: "Landfall",
      change: "updated",
      summary: "They land.",
      scenes: [
        { id: "s1", synopsis: "Waves.", word_count: 0, change: "updated", old_synopsis: "Calm." },
        { id: "s2", synopsis: "Gale.", word_count: 120, change: "moved_out" },
      ],
    }),
    chapter({
      id: "c2",
      name: "Arrival",
      scenes: [{ id: "s2", synopsis: "Gale.", word_count: 120, change: "moved_in", moved_from: "The Storm" }],
    }),
    chapter({
      id: "c3",
      name: "Epilogue",
      change: "added",
      scenes: [{ id: "s3", synopsis: "", word_count: 0, change: "added" }],
    }),
    chapter({
      id: "c4",
      name: "Old",
      change: "removed",
      scenes: [{ id: "s4", synopsis: "x", word_count: 0, change: "removed" }],
    }),
  ],
};

describe("outline preview texts", () => {
  it("summarises the changes in a fixed order", () => {
    expect(previewSummary(preview)).toBe(
      "1 chapter added, 1 chapter removed, 1 chapter updated, 1 scene added, 1 scene removed, 1 scene updated, 1 scene moved",
    );
    expect(previewSummary({ ...preview, chapters: [chapter({})] })).toBe("No changes");
    const two = {
      ...preview,
      chapters: [chapter({ id: "a", change: "added" }), chapter({ id: "b", change: "added" })],
    };
    expect(previewSummary(two)).toBe("2 chapters added");
  });

  it("numbers the chapters that stay", () => {
    expect([...previewChapterLabels(preview.chapters).values()]).toEqual(["BP", "C1", "C2", "C3", ""]);
  });

  it.each([
    [{ change: "moved_in", moved_from: null }, "Moved from ?"],
    [{ change: "moved_out" }, "Moved away"],
    [{ change: "unchanged" }, null],
  ] as const)("badges %#", (over, badge) =>
    expect(sceneBadge({ id: "s", synopsis: "", word_count: 0, ...over })).toBe(badge),
  );
});

describe("OutlinePreviewBoard", () => {
  let core: ScriptedCore;
  let root: Root;
  let host: HTMLDivElement;

  beforeEach(async () => {
    core = await startScriptedCore();
    ({ host, root } = mountRoot());
    useWorkspaceStore.getState().setOutlinePreview(preview);
  });
  afterEach(async () => {
    unmountRoot({ host, root });
    await core.stop();
    useWorkspaceStore.getState().dismissOutlinePreview();
  });

  const render = () => act(() => root.render(createElement(OutlinePreviewBoard, { preview })));
  const button = (label: string) =>
    [...host.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement;

  it("shows columns with badges, old and new synopses, and faded cards", () => {
    render();
    const columns = [...host.querySelectorAll("section")].map((s) => s.getAttribute("aria-label"));
    expect(columns).toEqual(["Book Pages", "Landfall", "Arrival", "Epilogue", "Old"]);
    expect(host.textContent).toContain("Moved from The Storm");
    expect(host.querySelector(".outline-preview__old")?.textContent).toBe("Calm.");
    expect(host.querySelectorAll(".is-faded")).toHaveLength(2);
    expect(host.textContent).toContain("No synopsis");
  });

  it("accepts through apply_outline_preview and dismisses without the core", async () => {
    core.script.apply_outline_preview = () => ({
      summary: "1 outline operation",
      workspace: { books: [], chapters: [], scenes: [] },
    });
    render();
    await act(async () => {
      button("Accept Changes").click();
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(core.calls.map((c) => c.cmd)).toContain("apply_outline_preview");
    const sent = core.calls.find((c) => c.cmd === "apply_outline_preview")!.args;
    expect(sent).toMatchObject({ bookId: "b1", operations: preview.operations });
    expect(useWorkspaceStore.getState().outlinePreview).toBeNull();

    useWorkspaceStore.getState().setOutlinePreview(preview);
    render();
    act(() => button("Dismiss").click());
    expect(useWorkspaceStore.getState().outlinePreview).toBeNull();
    expect(core.calls.filter((c) => c.cmd === "dismiss_outline_preview")).toHaveLength(0);
  });
});
