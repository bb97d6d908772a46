import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../../settings/settingsStore";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { INDEX_DELAY_MS, flushIndexQueue, queueSceneForIndex, queuedScenes } from "./indexQueue";

let core: ScriptedCore;
const setAutoIndex = (auto_index: boolean) =>
  useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, auto_index } });

beforeEach(async () => {
  setAutoIndex(true);
  core = await startScriptedCore({
    index_scene: () => ({ scene_id: "x", result: { type: "indexed", chunks: 1 } }),
  });
});
afterEach(async () => {
  await flushIndexQueue("any");
  vi.useRealTimers();
  await core.stop();
});

describe("the automatic indexing queue", () => {
  it("indexes each scene once, with the id of the project it was saved in", async () => {
    queueSceneForIndex("s1", "p1");
    queueSceneForIndex("s2", "p1");
    queueSceneForIndex("s1", "p1");
    queueSceneForIndex("t1", "p2");
    await flushIndexQueue("p2");
    expect(core.argsOf("index_scene")).toEqual([
      { projectId: "p1", sceneId: "s1" },
      { projectId: "p1", sceneId: "s2" },
      { projectId: "p2", sceneId: "t1" },
    ]);
    expect(queuedScenes()).toEqual([]);
  });

  it("waits ten minutes after the last save before it indexes by itself", async () => {
    vi.useFakeTimers();
    queueSceneForIndex("s1", "p1");
    vi.advanceTimersByTime(INDEX_DELAY_MS - 1000);
    queueSceneForIndex("s1", "p1");
    vi.advanceTimersByTime(INDEX_DELAY_MS - 1000);
    expect(queuedScenes("p1")).toEqual(["s1"]);
    vi.advanceTimersByTime(1000);
    vi.useRealTimers();
    await vi.waitFor(() => expect(core.argsOf("index_scene")).toEqual([{ projectId: "p1", sceneId: "s1" }]));
  });

  it("goes on after a failed scene and only warns about it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    core.script.index_scene = (args) => {
      if (args.sceneId === "bad")
        throw new CommandFailed({ type: "invalid", message: "Invalid project: boom" });
      return null;
    };
    queueSceneForIndex("bad", "p1");
    queueSceneForIndex("good", "p1");
    await flushIndexQueue("p1");
    expect(core.argsOf("index_scene").map((a) => a?.sceneId)).toEqual(["bad", "good"]);
    expect(warn).toHaveBeenCalledWith("[AutoIndex] Failed to index scene bad:", expect.anything());
    warn.mockRestore();
  });

  it("keeps scenes while automatic indexing is off", async () => {
    setAutoIndex(false);
    queueSceneForIndex("s1", "p1");
    await flushIndexQueue("p1");
    expect(core.commandsCalled()).not.toContain("index_scene");
    expect(queuedScenes("p1")).toEqual(["s1"]);
    setAutoIndex(true);
  });
});
