// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { useEditorStore } from "../manuscript/editor/editorStore";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import {
  cancelSummaries,
  fillLabel,
  missingSynopses,
  runChapterSummary,
  SUMMARY_CANCELLED,
} from "./chapterSummaryRun";
import { makeScene } from "../test/manuscriptFixtures";

const scene = (id: string, word_count: number, synopsis = "") =>
  makeScene(id, "c1", 0, {
    synopsis,
    word_count,
    manuscript_path: `manuscripts/${id}.md`,
    synopsis_stale: true,
  });
const scenes = [scene("s1", 10), scene("s2", 0), scene("s3", 5, "kept"), scene("s4", 7, "  ")];

let core: ScriptedCore;
beforeAll(async () => {
  core = await startScriptedCore({ update_scene: () => null, set_synopsis_stale: () => null });
});
afterAll(() => core.stop());

describe("the chapter panel's run", () => {
  it.each([
    [0, "Fill missing summary"],
    [1, "Fill missing (1) summary"],
    [3, "Fill missing (3) summaries"],
  ])("labels the fill button for %i", (m, label) => expect(fillLabel(m)).toBe(label));

  it("counts scenes with prose and no synopsis", () => expect(missingSynopses(scenes)).toBe(2));

  it.each<["summary" | "fill" | "all", string[], string | null]>([
    ["summary", ["chapter:c1"], null],
    ["fill", ["scene:s1", "scene:s4", "chapter:c1"], "Done (1 scene failed)"],
    ["all", ["scene:s1", "scene:s3", "scene:s4", "chapter:c1"], "Done (2 scenes failed)"],
  ])("%s mode", async (mode, targets, shown) => {
    core.calls.length = 0;
    // The stored record differs from the list the panel was given: the stored one is sent.
    useWorkspaceStore.setState({ scenes: scenes.map((x) => ({ ...x, tags: `["${x.id}"]` })) });
    useEditorStore.setState({ scenes });
    core.script.generate_ai_summary = (args) => {
      if (args.targetId === "s1") return " ";
      if (args.targetId === "s3") throw new CommandFailed({ type: "invalid", message: "boom" });
      return args.targetType === "chapter" ? "One sentence." : "- beat";
    };
    const saved: string[] = [];
    const progress: string[] = [];
    const result = await runChapterSummary({
      projectId: "p1",
      chapterId: "c1",
      scenes,
      mode,
      onProgress: (p) => progress.push(p),
      saveSummary: async (text) => void saved.push(text),
    });
    expect(core.argsOf("generate_ai_summary").map((a) => `${a?.targetType}:${a?.targetId}`)).toEqual(targets);
    expect(saved).toEqual(["One sentence."]);
    expect(result).toBe(shown);
    expect(core.argsOf("set_synopsis_stale")).toEqual(
      core.argsOf("update_scene").map((a) => ({ projectId: "p1", id: a?.id, stale: false })),
    );
    expect(core.argsOf("update_scene").map((a) => [a?.id, a?.tags, a?.synopsis])).toEqual(
      targets.filter((t) => t === "scene:s4").map(() => ["s4", '["s4"]', "- beat"]),
    );
    const s4 = useEditorStore.getState().scenes.find((x) => x.id === "s4");
    expect([s4?.synopsis, s4?.synopsis_stale]).toEqual(mode === "summary" ? ["  ", true] : ["- beat", false]);
    expect(progress.at(-1)).toBe("");
    if (mode !== "summary") expect(progress.at(-2)).toBe("Chapter summary…");
  });

  it("stores nothing for a blank chapter answer", async () => {
    core.script.generate_ai_summary = () => "  ";
    const saved: string[] = [];
    const result = await runChapterSummary({
      projectId: "p1",
      chapterId: "c1",
      scenes,
      mode: "summary",
      onProgress: () => {},
      saveSummary: async (text) => void saved.push(text),
    });
    expect(result).toBe("AI returned an empty response");
    expect(saved).toEqual([]);
  });

  it("a cancel ends the request under way in the core, and the run with it, without an error", async () => {
    core.calls.length = 0;
    useWorkspaceStore.setState({ scenes });
    let release!: () => void;
    const cancelled = new Promise<void>((r) => (release = r));
    core.script.cancel_ai_summary = () => {
      release();
      return null;
    };
    core.script.generate_ai_summary = async () => {
      await cancelled;
      throw new CommandFailed({ type: "invalid", message: `Invalid project: ${SUMMARY_CANCELLED}` });
    };
    const run = runChapterSummary({
      projectId: "p1",
      chapterId: "c1",
      scenes,
      mode: "fill",
      onProgress: () => {},
      saveSummary: async () => {},
    });
    await vi.waitFor(() => expect(core.argsOf("generate_ai_summary")).toHaveLength(1));
    cancelSummaries("p1");
    expect(await run).toBeNull();
    expect(core.argsOf("cancel_ai_summary")).toEqual([{ projectId: "p1" }]);
    // No further scene and no chapter summary is asked for.
    expect(core.argsOf("generate_ai_summary")).toHaveLength(1);
  });
});
