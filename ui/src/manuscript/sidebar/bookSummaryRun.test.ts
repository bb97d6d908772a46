// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { useProjectStore } from "../../store/projectStore";
import type { ProjectInfo } from "../../store/types";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import type { Scene } from "../types";
import { useWorkspaceStore } from "../workspaceStore";
import { summaryRun, useSummaryStore } from "./summaryStore";
import { makeBook, makeChapter, makeScene } from "../../test/manuscriptFixtures";

const book = makeBook("b1", { name: "Book", synopsis: "old" });
const chapter = (id: string, sort_order: number, summary = "", chapter_type = "regular") =>
  makeChapter(id, sort_order, { summary, chapter_type });
const scene = (id: string, chapter_id: string, sort_order: number, extra: Partial<Scene> = {}) =>
  makeScene(id, chapter_id, sort_order, {
    word_count: 10,
    manuscript_path: `manuscripts/${id}.md`,
    ...extra,
  });

const workspace = {
  books: [book],
  chapters: [chapter("c1", 0), chapter("c2", 1, "Has one"), chapter("c3", 2)],
  scenes: [
    scene("s1", "c1", 0),
    scene("s2", "c1", 1),
    scene("s3", "c1", 2, { synopsis: "kept" }),
    scene("s4", "c1", 3, { word_count: 0 }),
    scene("only", "c3", 0),
  ],
};

let core: ScriptedCore;
const progress: string[] = [];
beforeAll(async () => {
  core = await startScriptedCore({
    get_workspace_data: () => workspace,
    update_scene: () => null,
    update_chapter: () => null,
    update_book: () => null,
  });
  useProjectStore.setState({ activeProject: { project_id: "p1" } as ProjectInfo });
});
afterAll(() => core.stop());

async function start(script: (args: Record<string, unknown>) => string, all: boolean) {
  core.calls.length = 0;
  progress.length = 0;
  core.script.generate_ai_summary = (args) => {
    progress.push(summaryRun("b1").progress);
    return script(args);
  };
  await useWorkspaceStore.getState().loadWorkspace("p1");
  return useSummaryStore.getState().runBook("b1", all);
}

describe("the book summary run", () => {
  it("fills missing summaries, counts failures and replaces the synopsis", async () => {
    const shown = await start((args) => {
      if (args.targetType === "scene") throw new CommandFailed({ type: "invalid", message: "boom" });
      return args.targetType === "chapter" ? "  " : "The synopsis";
    }, true);
    const targets = core.argsOf("generate_ai_summary").map((a) => `${a?.targetType}:${a?.targetId}`);
    // s3 has a synopsis, s4 no prose, "only" is its chapter's single scene, c2 has a summary.
    expect(targets).toEqual(["scene:s1", "scene:s2", "chapter:c1", "chapter:c3", "book:b1"]);
    expect(progress).toEqual([
      "Scene summaries (1/2)…",
      "Scene summaries (2/2) (1 failed)…",
      "Chapter summaries (1/2) (2 failed)…",
      "Chapter summaries (2/2) (3 failed)…",
      "Book synopsis (4 failed)…",
    ]);
    expect(core.argsOf("update_chapter")).toEqual([]); // blank answers are never stored
    expect(core.argsOf("update_book")[0]).toMatchObject({ synopsis: "The synopsis", name: "Book" });
    expect(shown).toBe("Completed with 4 failed — check your summarise model in Settings → AI");
    expect(summaryRun("b1").loading).toBe(false);
  });

  it("stops before the next request once cancelled and still reloads", async () => {
    const shown = await start(() => {
      useSummaryStore.getState().cancelBook("b1");
      return "- A beat";
    }, true);
    expect(core.argsOf("generate_ai_summary")).toHaveLength(1);
    // The core is told to end the request under way.
    expect(core.argsOf("cancel_ai_summary")).toHaveLength(1);
    expect(core.argsOf("update_scene")).toHaveLength(1);
    expect(core.argsOf("update_book")).toEqual([]);
    expect(core.commandsCalled().at(-1)).toBe("get_workspace_data");
    expect(shown).toBeNull();
  });

  it("reports an empty book synopsis", async () => {
    expect(await start(() => " ", false)).toBe("AI returned an empty response for the book synopsis");
    expect(core.argsOf("update_book")).toEqual([]);
  });
});
