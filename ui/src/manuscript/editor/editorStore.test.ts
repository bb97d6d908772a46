// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore } from "../../settings/settingsStore";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import type { Scene } from "../types";
import { buildChapterDocument } from "./chapterDocument";
import { saveEditor } from "./editorSession";
import { isChapterLoaded, useEditorStore } from "./editorStore";
import { flushIndexQueue, queuedScenes } from "./indexQueue";
import { breakHtml, makeEditor, posOf } from "./testEditor";
import { makeBook, makeChapter, makeScene } from "../../test/manuscriptFixtures";

const scene = (id: string, sort_order: number, extra: Partial<Scene> = {}) =>
  makeScene(id, "c1", sort_order, {
    event_position: "",
    scene_type: "",
    manuscript_path: `manuscripts/${id}.html`,
    ...extra,
  });

const files: Record<string, string> = {};
const data = () => ({
  books: [makeBook("b1", { name: "B" })],
  chapters: [makeChapter("c1", 0, { name: "" })],
  scenes: [
    scene("s1", 0, { status: "clean", synopsis: "Arrival" }),
    scene("s2", 1, { status: "clean" }),
    scene("s3", 2),
  ],
});

let core: ScriptedCore;
beforeEach(async () => {
  Object.assign(files, {
    "manuscripts/s1.html": "<p>One</p>",
    "manuscripts/s2.html": "<p>Two</p>",
    "manuscripts/s3.html": "<p>Three</p>",
  });
  core = await startScriptedCore({
    get_workspace_data: () => data(),
    read_manuscript: (a) => files[a.manuscriptPath as string] ?? "",
    write_manuscript: (a) => void (files[a.manuscriptPath as string] = a.content as string),
    update_scene_status: () => null,
    set_synopsis_stale: () => null,
    index_scene: () => null,
  });
  await useEditorStore.getState().openBook("p", "b1");
});
afterEach(async () => {
  useEditorStore.getState().close();
  await core.stop();
});

function chapterEditor() {
  const s = useEditorStore.getState();
  return makeEditor(
    buildChapterDocument(s.scenes, new Map(s.sceneContents.map((c) => [c.sceneId, c.content])), false),
  );
}

describe("saving a chapter", () => {
  it("writes only the changed scene, marks it modified and its synopsis stale, and queues it", async () => {
    const editor = chapterEditor();
    editor.commands.insertContentAt(posOf(editor, "One"), "Just ");
    useEditorStore.getState().markDirty();
    await saveEditor("p", editor);
    expect(core.argsOf("write_manuscript")).toEqual([
      { projectId: "p", manuscriptPath: "manuscripts/s1.html", content: "<p>Just One</p>" },
    ]);
    expect(core.argsOf("update_scene_status")).toEqual([{ projectId: "p", id: "s1", status: "modified" }]);
    expect(core.argsOf("set_synopsis_stale")).toEqual([{ projectId: "p", id: "s1", stale: true }]);
    const s1 = useEditorStore.getState().scenes.find((x) => x.id === "s1")!;
    expect([s1.status, s1.synopsis_stale, useEditorStore.getState().hasDirtyEdits]).toEqual([
      "modified",
      true,
      false,
    ]);
    expect(queuedScenes()).toContain("s1");
  });

  it("keeps saved scenes queued and indexes nothing while automatic indexing is off", async () => {
    useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, auto_index: false } });
    await flushIndexQueue("p");
    expect(core.commandsCalled()).not.toContain("index_scene");
    useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, auto_index: true } });
    await flushIndexQueue("p");
    expect(core.commandsCalled()).toContain("index_scene");
  });

  it("never saves a document that holds a scene of another chapter", async () => {
    const editor = makeEditor(
      breakHtml("s1") + "<p>Stale</p>" + breakHtml("x9") + "<p>Other</p>" + breakHtml("s3") + "<p>Three</p>",
    );
    useEditorStore.getState().markDirty();
    await saveEditor("p", editor);
    expect(core.commandsCalled()).not.toContain("write_manuscript");
    expect(useEditorStore.getState().hasDirtyEdits).toBe(true);
  });
});

describe("splitting a scene", () => {
  it("moves a note anchored in the second half to the new scene under a new id", async () => {
    core.script.insert_scene_at = () => scene("s4", 1, { manuscript_path: "manuscripts/s4.html" });
    core.script.get_notes_for_scene = () => [
      {
        id: "n1",
        scene_id: "s1",
        note_type: "prose",
        color: "red",
        content: "c",
        anchor_text: "far",
        anchor_offset: 9,
        anchor_length: 3,
      },
    ];
    core.script.add_reader_note = () => ({ id: "n2" });
    core.script.delete_reader_note = () => null;
    const source = useEditorStore.getState().scenes[0];
    await useEditorStore
      .getState()
      .splitSceneContent(
        "p",
        "c1",
        1,
        source,
        "<p>Near</p>",
        '<p><span data-note-id="n1" data-note-color="red">far</span></p>',
      );
    expect(files["manuscripts/s4.html"]).toBe(
      '<p><span data-note-id="n2" data-note-color="red">far</span></p>',
    );
    expect(files["manuscripts/s1.html"]).toBe("<p>Near</p>");
    expect(core.argsOf("add_reader_note")[0]).toMatchObject({
      sceneId: "s4",
      noteType: "prose",
      anchorText: "far",
    });
    expect(core.argsOf("delete_reader_note")).toEqual([{ projectId: "p", id: "n1" }]);
    const orders = useEditorStore.getState().scenes.map((s) => [s.id, s.sort_order]);
    expect(orders).toEqual([
      ["s1", 0],
      ["s4", 1],
      ["s2", 2],
      ["s3", 3],
    ]);
  });
});

describe("opening a book", () => {
  it("reads only the chapter shown, and another chapter when it is asked for", async () => {
    const two = data();
    two.chapters.push({ ...two.chapters[0]!, id: "c2", sort_order: 1 });
    two.scenes.push(scene("s4", 0, { chapter_id: "c2" }), scene("s5", 1, { chapter_id: "c2" }));
    files["manuscripts/s4.html"] = "<p>Four</p>";
    core.script.get_workspace_data = () => two;
    core.calls.length = 0;
    await useEditorStore.getState().openBook("p", "b1");
    const read = () => core.argsOf("read_manuscript").map((a) => a?.manuscriptPath);
    expect(read()).toEqual(["manuscripts/s1.html", "manuscripts/s2.html", "manuscripts/s3.html"]);
    const s = useEditorStore.getState();
    expect([isChapterLoaded(s, "c1"), isChapterLoaded(s, "c2")]).toEqual([true, false]);
    await s.loadChapter("p", "c2");
    expect(read().slice(3)).toEqual(["manuscripts/s4.html", "manuscripts/s5.html"]);
    expect(isChapterLoaded(useEditorStore.getState(), "c2")).toBe(true);
    expect(useEditorStore.getState().sceneContents.find((c) => c.sceneId === "s4")?.content).toBe(
      "<p>Four</p>",
    );
  });

  it("changes the state once per run of typing, not on every key", () => {
    let notified = 0;
    const stop = useEditorStore.subscribe(() => notified++);
    for (let i = 0; i < 5; i++) useEditorStore.getState().markDirty();
    stop();
    expect(notified).toBe(1);
  });
});

describe("restoring a scene from a snapshot", () => {
  it.each([
    [true, "<p>Two, as it was</p>"],
    [false, "<p>Two</p>"],
  ])("restored by the core %s: the scene reads %s", async (restored, text) => {
    core.script.commit_all_changes = () => null;
    core.script.reconcile_scenes = () => null;
    core.script.restore_file_from_commit = (a) => {
      if (!restored) throw new CommandFailed("no such commit");
      files[a.filePath as string] = "<p>Two, as it was</p>";
    };
    const put = await useEditorStore
      .getState()
      .restoreSceneFromCommit("p", "s2", "manuscripts/s2.html", "abc123");
    expect(put).toBe(restored);
    const content = useEditorStore.getState().sceneContents.find((c) => c.sceneId === "s2")?.content;
    expect(content).toBe(text);
    // What was there before is kept in a snapshot first.
    expect(core.commandsCalled().indexOf("commit_all_changes")).toBeLessThan(
      core.commandsCalled().indexOf("restore_file_from_commit"),
    );
  });
});
