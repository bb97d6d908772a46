// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useProjectStore } from "../store/projectStore";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import type { Scene } from "./types";
import { registerWorkspaceMirror } from "./workspaceMirrors";
import { useWorkspaceStore } from "./workspaceStore";
import { makeBook, makeChapter, makeScene } from "../test/manuscriptFixtures";

const book = (id: string, sort_order = 0, status = "draft") => makeBook(id, { sort_order, status });
const chapter = (id: string, sort_order: number, book_id = "b1") => makeChapter(id, sort_order, { book_id });
const scene = (id: string, sort_order: number, extra: Partial<Scene> = {}) =>
  makeScene(id, "c1", sort_order, { manuscript_path: `manuscripts/${id}.html`, ...extra });

let core: ScriptedCore;
const stored = {
  books: [book("b1")],
  chapters: [chapter("c0", 0), chapter("c1", 1), chapter("c2", 2)],
  scenes: [] as Scene[],
};

beforeEach(async () => {
  useWorkspaceStore.getState().reset();
  core = await startScriptedCore({ get_workspace_data: () => stored });
});
afterEach(() => core.stop());

const orders = () =>
  Object.fromEntries(useWorkspaceStore.getState().chapters.map((c) => [c.id, c.sort_order]));

describe("workspaceStore", () => {
  it("shows loading only while the first structure of a project loads", async () => {
    let answer!: (v: unknown) => void;
    core.script.get_workspace_data = () => new Promise((r) => (answer = r));
    const first = useWorkspaceStore.getState().loadWorkspace("p");
    expect(useWorkspaceStore.getState().isLoading).toBe(true);
    await expect.poll(() => answer).toBeDefined();
    answer(stored);
    await first;
    expect(useWorkspaceStore.getState().isLoading).toBe(false);
    const again = useWorkspaceStore.getState().loadWorkspace("p");
    expect(useWorkspaceStore.getState().isLoading).toBe(false);
    expect(useWorkspaceStore.getState().books).toHaveLength(1);
    await expect.poll(() => core.argsOf("get_workspace_data").length).toBe(2);
    answer(stored);
    await again;
  });

  it("renumbers siblings the way the core does when a chapter is inserted", async () => {
    useWorkspaceStore.setState({ ...stored });
    core.script.insert_chapter_at = ({ name }) => ({
      chapter: { ...chapter("new", 2), name },
      scene: scene("s", 0, { chapter_id: "new" }),
    });
    await useWorkspaceStore.getState().insertChapterAt("p", "b1", "Middle", 2);
    expect(orders()).toEqual({ c0: 0, c1: 1, c2: 3, new: 2 });
    expect(core.commandsCalled()).toEqual(["insert_chapter_at"]);
  });

  it("appends a duplicated scene without renumbering", async () => {
    useWorkspaceStore.setState({ ...stored, scenes: [scene("s1", 0), scene("s2", 1)] });
    core.script.duplicate_scene = () => scene("copy", 1);
    await useWorkspaceStore.getState().duplicateScene("p", "s1");
    expect(useWorkspaceStore.getState().scenes.map((s) => [s.id, s.sort_order])).toEqual([
      ["s1", 0],
      ["s2", 1],
      ["copy", 1],
    ]);
  });

  it("puts a failed chapter change right from the core but leaves the mirrors patched", async () => {
    useWorkspaceStore.setState({ ...stored });
    const mirrored: unknown[] = [];
    const stop = registerWorkspaceMirror({ patchChapter: (id, patch) => mirrored.push([id, patch]) });
    core.script.update_chapter = () => {
      throw new CommandFailed({ type: "invalid", message: "Book is locked" });
    };
    await useWorkspaceStore.getState().updateChapter("p", "c1", "Renamed", "New summary");
    stop();
    const s = useWorkspaceStore.getState();
    expect(s.chapters.find((c) => c.id === "c1")?.name).toBe("c1");
    expect(s.error).toContain("Book is locked");
    expect(mirrored).toEqual([["c1", { name: "Renamed", summary: "New summary" }]]);
    expect(core.commandsCalled()).toEqual(["update_chapter", "get_workspace_data"]);
  });

  it("records a snapshot when a book's status changes", async () => {
    useWorkspaceStore.setState({ ...stored });
    useProjectStore.setState({ activeProject: { project_id: "p" } as never });
    core.script.update_book = () => null;
    core.script.commit_all_changes = () => "abc";
    await useWorkspaceStore.getState().updateBook("p", "b1", "b1", "draft", "", "", "");
    await useWorkspaceStore.getState().updateBook("p", "b1", "b1", "final", "", "", "");
    expect(core.argsOf("commit_all_changes")).toEqual([
      { projectId: "p", message: "Status changed to final" },
    ]);
    expect(useWorkspaceStore.getState().isBookLockedById("b1")).toBe(true);
    useProjectStore.setState({ activeProject: null });
  });

  it("merges scenes into the first one", async () => {
    const scenes = [
      scene("s1", 0, { synopsis: "Alpha", character_ids: '["a","b"]', tags: '["x"]' }),
      scene("s2", 1, { character_ids: '["b","c"]', item_ids: '["i"]', tags: "broken" }),
      scene("s3", 2, { synopsis: " Gamma ", tags: '["y","x"]', manuscript_path: "" }),
    ];
    useWorkspaceStore.setState({ ...stored, scenes });
    const texts: Record<string, string> = {
      "manuscripts/s1.html": "<p>one</p>",
      "manuscripts/s2.html": "  ",
    };
    Object.assign(core.script, {
      read_manuscript: ({ manuscriptPath }: Record<string, unknown>) => texts[manuscriptPath as string] ?? "",
      write_manuscript: () => null,
      update_scene: () => null,
      set_synopsis_stale: () => null,
      delete_scene: () => null,
    });
    await useWorkspaceStore.getState().mergeScenes("p", ["s3", "s1", "s2"]);
    expect(core.argsOf("write_manuscript")).toEqual([
      { projectId: "p", manuscriptPath: "manuscripts/s1.html", content: "<p>one</p>" },
    ]);
    expect(core.argsOf("update_scene")[0]).toMatchObject({
      id: "s1",
      synopsis: "Alpha | Gamma",
      characterIds: '["a","b","c"]',
      itemIds: '["i"]',
      tags: '["x","y"]',
    });
    expect(core.argsOf("set_synopsis_stale")).toEqual([{ projectId: "p", id: "s1", stale: true }]);
    expect(core.argsOf("delete_scene")).toEqual([
      { projectId: "p", id: "s2", chapterId: "c1" },
      { projectId: "p", id: "s3", chapterId: "c1" },
    ]);
  });

  it("moves the selection to the last item left when one is toggled out", () => {
    const items = ["a", "b", "c"].map((id) => ({ type: "scene" as const, id }));
    const s = useWorkspaceStore.getState();
    for (const item of items) s.toggleMultiSelect(item);
    s.toggleMultiSelect(items[2]!);
    expect(useWorkspaceStore.getState().selection).toEqual(items[1]);
    s.toggleMultiSelect(items[1]!);
    s.toggleMultiSelect(items[0]!);
    expect(useWorkspaceStore.getState().selection).toBeNull();
  });

  it("keeps the view settings in local storage", () => {
    useWorkspaceStore.getState().setViewMode("grid");
    useWorkspaceStore.getState().setBoardCardsExpanded(true);
    expect([
      localStorage.getItem("workspace-view-mode"),
      localStorage.getItem("workspace-board-cards-expanded"),
    ]).toEqual(["grid", "true"]);
    useWorkspaceStore.setState({ viewMode: "board" });
    useWorkspaceStore.getState().reset();
    expect(useWorkspaceStore.getState().viewMode).toBe("grid");
  });
});

describe("saving the project file later", () => {
  const made = {
    book: book("b2"),
    chapters: [],
    scenes: [],
    chapter: chapter("c9", 3),
    scene: scene("s9", 0),
  };
  // Each action that changes the project's data, with the core's answer to it.
  const cases: [string, (s: ReturnType<typeof useWorkspaceStore.getState>) => Promise<unknown>][] = [
    ["addBook", (s) => s.addBook("p")],
    ["addChapter", (s) => s.addChapter("p", "b1")],
    ["addScene", (s) => s.addScene("p", "c1")],
    ["insertBookAt", (s) => s.insertBookAt("p", "B", 0)],
    ["insertChapterAt", (s) => s.insertChapterAt("p", "b1", "C", 0)],
    ["insertSceneAt", (s) => s.insertSceneAt("p", "c1", 0)],
    ["duplicateBook", (s) => s.duplicateBook("p", "b1")],
    ["duplicateChapter", (s) => s.duplicateChapter("p", "c1")],
    ["duplicateScene", (s) => s.duplicateScene("p", "s1")],
    ["deleteBook", (s) => s.deleteBook("p", "b1")],
    ["deleteChapter", (s) => s.deleteChapter("p", "c1", "b1")],
    ["deleteScene", (s) => s.deleteScene("p", "s1", "c1")],
    ["updateBook", (s) => s.updateBook("p", "b1", "B", "draft", "", "", "")],
    ["updateChapter", (s) => s.updateChapter("p", "c1", "C", "")],
    ["updateSceneStatus", (s) => s.updateSceneStatus("p", "s1", "clean")],
    ["updateScene", (s) => s.updateScene("p", "s1", { ...scene("s1", 0), synopsis: "x" })],
    ["reorderBooks", (s) => s.reorderBooks("p", ["b1"])],
    ["reorderChapters", (s) => s.reorderChapters("p", ["c1", "c0"])],
    ["reorderScenes", (s) => s.reorderScenes("p", ["s1"])],
    ["moveScene", (s) => s.moveScene("p", "s1", "c2", 0)],
    ["mergeScenes", (s) => s.mergeScenes("p", ["s1", "s2"])],
    ["setSynopsisStale", (s) => s.setSynopsisStale("p", "s1", false)],
    ["updateScenesStatus", (s) => s.updateScenesStatus("p", ["s1", "s2"], "draft")],
    ["updateScenesType", (s) => s.updateScenesType("p", ["s1", "s2"], "action")],
    ["setBookCover", (s) => s.setBookCover("p", "b1", "/tmp/cover.png")],
    ["removeBookCover", (s) => s.removeBookCover("p", "b1")],
    [
      "applyOutlinePreview",
      (s) => {
        s.setOutlinePreview({ book_id: "b1", operations: [], chapters: [] } as never);
        return s.applyOutlinePreview("p");
      },
    ],
  ];

  it.each(cases)("%s asks for it after the core took the change", async (_name, act) => {
    useWorkspaceStore.setState({ ...stored, scenes: [scene("s1", 0), scene("s2", 1)] });
    const answer = (value: unknown) => () => value;
    for (const cmd of [
      "add_book",
      "add_chapter",
      "insert_book_at",
      "insert_chapter_at",
      "duplicate_book",
      "duplicate_chapter",
    ])
      core.script[cmd] = answer(made);
    for (const cmd of ["add_scene", "insert_scene_at", "duplicate_scene"])
      core.script[cmd] = answer(made.scene);
    for (const cmd of [
      "delete_book",
      "delete_chapter",
      "delete_scene",
      "update_book",
      "update_chapter",
      "update_scene_status",
      "update_scene",
      "reorder_books",
      "reorder_chapters",
      "reorder_scenes",
      "move_scene",
      "read_manuscript",
      "write_manuscript",
      "set_synopsis_stale",
      "delete_book_cover",
    ])
      core.script[cmd] = answer(cmd === "read_manuscript" ? "<p>x</p>" : null);
    core.script.apply_outline_preview = answer({ workspace: stored });
    core.script.upload_book_cover = answer("covers/b1.png");
    let asked = 0;
    const original = useProjectStore.getState().scheduleArchiveSave;
    useProjectStore.setState({ scheduleArchiveSave: () => void asked++ });
    try {
      await act(useWorkspaceStore.getState());
    } finally {
      useProjectStore.setState({ scheduleArchiveSave: original });
    }
    expect(useWorkspaceStore.getState().error).toBeNull();
    expect(asked).toBe(1);
  });
});

describe("batch changes of scenes", () => {
  it("patch every scene and its mirrors at once, and put a failure right from the core", async () => {
    useWorkspaceStore.setState({ ...stored, scenes: [scene("s1", 0), scene("s2", 1)] });
    const mirrored: string[] = [];
    const stop = registerWorkspaceMirror({ patchScene: (id) => mirrored.push(id) });
    let fail = false;
    core.script.update_scene_status = () => {
      if (fail) throw new CommandFailed({ type: "invalid", message: "Book is locked" });
      return null;
    };
    await useWorkspaceStore.getState().updateScenesStatus("p", ["s1", "s2"], "final");
    expect(useWorkspaceStore.getState().scenes.map((s) => s.status)).toEqual(["final", "final"]);
    expect(mirrored).toEqual(["s1", "s2"]);
    fail = true;
    core.script.get_workspace_data = () => ({ ...stored, scenes: [scene("s1", 0), scene("s2", 1)] });
    await useWorkspaceStore.getState().updateScenesStatus("p", ["s1", "s2"], "revised");
    stop();
    expect(useWorkspaceStore.getState().scenes.map((s) => s.status)).toEqual(["draft", "draft"]);
    expect(useWorkspaceStore.getState().error).toContain("Book is locked");
    expect(core.commandsCalled().at(-1)).toBe("get_workspace_data");
  });
});
