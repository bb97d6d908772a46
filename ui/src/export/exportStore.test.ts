// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useDialogQueue } from "../platform/dialogRequests";
import { useProjectStore } from "../store/projectStore";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { EXPORT_PRESETS } from "./presets";
import { useExportStore } from "./exportStore";
import type { ExportBookContent } from "./types";

const content: ExportBookContent = {
  book_name: "A/B: C?",
  chapters: [
    {
      name: "One",
      chapter_type: "regular",
      scenes: [{ name: "Scene 1", html: "<p>x</p>", scene_type: "none" }],
    },
  ],
};

let core: ScriptedCore;
let previews: Array<{ settings: unknown; requestId: number }>;

function script(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return {
    get_workspace_data: () => ({
      books: [{ id: "b1", name: "B", sort_order: 0 }],
      chapters: [],
      scenes: [],
    }),
    export_book_content: () => content,
    get_export_last_selection: () => ["print-book-trade", "pdf"],
    get_project_author: () => "",
    get_export_overrides: () => [],
    get_book_cover_path: () => "",
    set_preview_content: () => null,
    clear_preview_content: () => null,
    generate_preview: (args: Record<string, unknown>) => {
      previews.push(args as { settings: unknown; requestId: number });
      return { svgs: [`<svg>${args.requestId}</svg>`], totalPages: 1, requestId: args.requestId };
    },
    count_book_pages: (args: Record<string, unknown>) => ({ totalPages: 1, requestId: args.requestId }),
    save_export_override: () => null,
    save_export_last_selection: () => null,
    set_project_author: () => null,
    ...extra,
  };
}

beforeEach(async () => {
  previews = [];
  core = await startScriptedCore(script());
  useProjectStore.setState({ activeProject: { project_id: "p", name: "P" } as never });
  useWorkspaceStore.setState({ books: [], chapters: [], scenes: [], selection: null });
});
afterEach(async () => {
  useExportStore.getState().closeDialog();
  await core.stop();
});

const state = () => useExportStore.getState();

describe("export dialog store", () => {
  it("opens on the first preset, hands the content over and shows the newest preview", async () => {
    await state().openDialog();
    expect(state().activePresetId).toBe("print-book-trade");
    expect(state().format).toBe("pdf");
    expect(state().modified).toBe(false);
    expect(core.argsOf("set_preview_content")[0]).toEqual({ content });
    expect(state().previewSvgs).toEqual([`<svg>${previews[0].requestId}</svg>`]);
  });

  it("marks the settings modified by their JSON text and the author", async () => {
    const override = JSON.stringify({ ...EXPORT_PRESETS[0].settings });
    Object.assign(core.script, {
      get_project_author: () => "Ada",
      get_export_overrides: () => [["print-book-trade", "pdf", override]],
    });
    await state().openDialog();
    expect(state().settings.authorName).toBe("Ada");
    expect(state().modified).toBe(false);
    await state().selectPreset("print-book-trade");
    expect(state().modified).toBe(true);

    core.script.get_export_last_selection = () => ["gone-preset", "epub"];
    core.script.get_export_overrides = () => [["gone-preset", "pdf", "{not json"]];
    await state().openDialog();
    expect(state().activePresetId).toBe("gone-preset");
    expect(state().format).toBe("epub");
    expect(state().modified).toBe(false);
    expect(state().settings.pageWidth).toBe(EXPORT_PRESETS[0].settings.pageWidth);
  });

  it("waits longer after typed changes and drops answers that are no longer the newest", async () => {
    await state().openDialog();
    const before = previews.length;
    state().updateSettings({ fontSize: 12 });
    await new Promise((r) => setTimeout(r, 300));
    expect(previews.length).toBe(before);
    await expect.poll(() => previews.length, { timeout: 2000 }).toBe(before + 1);
    expect((previews.at(-1)!.settings as { fontSize: number }).fontSize).toBe(12);

    state().updateSettings({ mirrorMargins: false });
    await expect.poll(() => previews.length, { timeout: 400 }).toBe(before + 2);

    let answer!: (v: unknown) => void;
    core.script.generate_preview = (args) =>
      new Promise((r) => (answer = () => r({ svgs: ["late"], totalPages: 1, requestId: args.requestId })));
    const running = state().refreshPreview();
    await expect.poll(() => answer).toBeDefined();
    state().closeDialog();
    answer(null);
    await running;
    expect(state().previewSvgs).toEqual([]);
  });

  it("stores the override and the selection even when the save dialog is cancelled", async () => {
    await state().openDialog();
    const exporting = state().doExport();
    await expect.poll(() => useDialogQueue.getState().queue.length).toBe(1);
    const request = useDialogQueue.getState().queue[0];
    expect(request.kind === "save" && request.defaultPath).toBe("A_B_ C_.pdf");
    useDialogQueue.getState().shift();
    (request.resolve as (v: string | null) => void)(null);
    await exporting;
    expect(core.commandsCalled()).not.toContain("generate_pdf");
    expect(core.argsOf("save_export_last_selection")[0]).toEqual({
      projectId: "p",
      presetId: "print-book-trade",
      format: "pdf",
    });
    expect(core.argsOf("save_export_override")).toHaveLength(1);
    expect(state().exporting).toBe(false);
    expect(state().error).toBeNull();
  });

  it("reads Exporting… only while it writes, and then says where the book went", async () => {
    let finish!: (bytes: Uint8Array) => void;
    Object.assign(core.script, {
      generate_pdf: () => new Promise<Uint8Array>((r) => (finish = r)),
      write_export_file: () => null,
    });
    await state().openDialog();
    const exporting = state().doExport();
    await expect.poll(() => useDialogQueue.getState().queue.length).toBe(1);
    // The save dialog waits for a name: nothing is being written yet.
    expect(state().exporting).toBe(false);
    const request = useDialogQueue.getState().queue[0];
    useDialogQueue.getState().shift();
    (request.resolve as (v: string | null) => void)("/home/ada/Books/book.pdf");
    await expect.poll(() => finish).toBeDefined();
    expect(state().exporting).toBe(true);
    expect(state().writtenPath).toBeNull();
    finish(new Uint8Array([37, 80, 68, 70]));
    await exporting;
    expect(state().exporting).toBe(false);
    expect(state().writtenPath).toBe("/home/ada/Books/book.pdf");
    expect(state().error).toBeNull();

    // A cancelled export says nothing was written; the next export clears the last word.
    const again = state().doExport();
    await expect.poll(() => useDialogQueue.getState().queue.length).toBe(1);
    expect(state().writtenPath).toBeNull();
    const second = useDialogQueue.getState().queue[0];
    useDialogQueue.getState().shift();
    (second.resolve as (v: string | null) => void)(null);
    await again;
    expect(state().writtenPath).toBeNull();
  });

  it("shows the first pages at once and the whole book's page count when it is counted", async () => {
    let count!: (pages: number | null) => void;
    Object.assign(core.script, {
      generate_preview: (args: Record<string, unknown>) => ({
        svgs: ["<svg>1</svg>", "<svg>2</svg>"],
        totalPages: 2,
        requestId: args.requestId,
      }),
      count_book_pages: (args: Record<string, unknown>) =>
        new Promise((r) => (count = (pages) => r({ totalPages: pages, requestId: args.requestId }))),
    });
    await state().openDialog();
    expect(state().previewSvgs).toHaveLength(2);
    expect(state().previewTotalPages).toBeNull();
    await expect.poll(() => count).toBeDefined();
    count(15);
    await expect.poll(() => state().previewTotalPages).toBe(15);

    // A count that answers after newer settings is not theirs.
    let late!: (pages: number | null) => void;
    core.script.count_book_pages = (args: Record<string, unknown>) =>
      new Promise((r) => (late = (pages) => r({ totalPages: pages, requestId: args.requestId })));
    await state().refreshPreview();
    await expect.poll(() => late).toBeDefined();
    const stale = late;
    await state().refreshPreview();
    stale(99);
    await new Promise((r) => setTimeout(r, 50));
    expect(state().previewTotalPages).toBeNull();
  });

  it("writes the PDF's bytes exactly as the core made them", async () => {
    const pdf = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
    Object.assign(core.script, { generate_pdf: () => pdf, write_export_file: () => null });
    await state().openDialog();
    const exporting = state().doExport();
    await expect.poll(() => useDialogQueue.getState().queue.length).toBe(1);
    const request = useDialogQueue.getState().queue[0];
    useDialogQueue.getState().shift();
    (request.resolve as (v: string | null) => void)("/home/ada/book.pdf");
    await exporting;
    expect(state().error).toBeNull();
    expect(core.argsOf("write_export_file")).toEqual([{ path: "/home/ada/book.pdf", contents: pdf }]);
  });
});
