// @vitest-environment jsdom
// A drop on the board, planned by the board's rules and run by the store,
// shows the order the core will store before the core answers.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import type { Chapter } from "../types";
import { makeBook, makeScene } from "../../test/manuscriptFixtures";
import { useWorkspaceStore } from "../workspaceStore";
import { planSceneDrop } from "./rules";

const ch = (id: string, sort_order: number): Chapter => ({
  id,
  book_id: "b",
  name: id,
  sort_order,
  chapter_type: "regular",
  summary: "",
  word_count: 0,
});
const sc = makeScene;

const initial = () => ({
  books: [makeBook("b", { name: "B" })],
  chapters: [ch("c1", 1), ch("c2", 2)],
  scenes: [sc("a", "c1", 0), sc("b", "c1", 1), sc("t0", "c2", 0), sc("t1", "c2", 1), sc("t2", "c2", 2)],
});

let core: ScriptedCore;
beforeEach(async () => {
  useWorkspaceStore.getState().reset();
  useWorkspaceStore.setState(initial());
  core = await startScriptedCore({ get_workspace_data: () => initial() });
});
afterEach(() => core.stop());

const order = (chapterId: string) =>
  useWorkspaceStore
    .getState()
    .scenesForChapter(chapterId)
    .map((s) => `${s.id}:${s.sort_order}`);

async function drop(sceneId: string, target: Parameters<typeof planSceneDrop>[2]) {
  const s = useWorkspaceStore.getState();
  const plan = planSceneDrop(s, sceneId, target);
  if (plan.kind === "reorder") await s.reorderScenes("p", plan.sceneIds);
  if (plan.kind === "move") await s.moveScene("p", plan.sceneId, plan.targetChapterId, plan.position);
  return plan;
}

describe("board drops through the store", () => {
  it("puts a scene dropped on a card of another chapter in that card's place", async () => {
    core.script.move_scene = () => null;
    await drop("b", { type: "scene", id: "t1" });
    expect(order("c2")).toEqual(["t0:0", "b:1", "t1:2", "t2:3"]);
    expect(core.argsOf("move_scene")).toEqual([
      { projectId: "p", sceneId: "b", targetChapterId: "c2", position: 1 },
    ]);
  });

  it("appends a scene dropped on a column's empty area", async () => {
    core.script.move_scene = () => null;
    await drop("a", { type: "chapter", id: "c2" });
    expect(order("c2")).toEqual(["t0:0", "t1:1", "t2:2", "a:3"]);
  });

  it("renumbers a chapter reordered by a drop and restores the core's order after a refusal", async () => {
    core.script.reorder_scenes = () => null;
    await drop("t2", { type: "scene", id: "t0" });
    expect(order("c2")).toEqual(["t2:0", "t0:1", "t1:2"]);
    expect(core.argsOf("reorder_scenes")[0]).toEqual({ projectId: "p", sceneIds: ["t2", "t0", "t1"] });

    useWorkspaceStore.setState(initial());
    core.script.reorder_scenes = () => {
      throw new CommandFailed("Database error: locked");
    };
    await drop("t2", { type: "scene", id: "t0" });
    expect(order("c2")).toEqual(["t0:0", "t1:1", "t2:2"]);
    expect(useWorkspaceStore.getState().error).toContain("locked");
  });
});
