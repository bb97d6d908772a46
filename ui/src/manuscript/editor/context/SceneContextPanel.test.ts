// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { findButton, mountRoot, unmountRoot } from "../../../test/renderRoot";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useProjectStore } from "../../../store/projectStore";
import { type ScriptedCore, startScriptedCore } from "../../../test/scriptedCore";
import { useCanonStore } from "../../../world/canonStore";
import { useTimelineSnapshot } from "../../../world/timelineSnapshot";
import type { Item } from "../../../world/types";
import type { Chapter } from "../../types";
import { useWorkspaceStore } from "../../workspaceStore";
import { useEditorStore } from "../editorStore";
import { ChapterSection } from "./ChapterSection";
import { SceneContextPanel } from "./SceneContextPanel";
import { SECTIONS_KEY } from "./sceneContext";
import { makeScene } from "../../../test/manuscriptFixtures";
import { makeItem } from "../../../test/worldFixtures";

const chapter: Chapter = {
  id: "ch1",
  book_id: "b1",
  name: "Arrival",
  sort_order: 1,
  chapter_type: "regular",
  summary: "",
  word_count: 0,
};
const scene = (id: string, sort_order: number) =>
  makeScene(id, "ch1", sort_order, { event_position: "", scene_type: "scene" });
const dagger = makeItem("i1", { name: "Dagger", item_type: "weapon", requires_resolution: true });

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;
let items: Item[];

beforeEach(async () => {
  localStorage.clear();
  items = [dagger];
  useCanonStore.getState().reset();
  useTimelineSnapshot.getState().reset();
  const scenes = [scene("s1", 0), scene("s2", 1)];
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  useWorkspaceStore.setState({ chapters: [chapter], scenes });
  useEditorStore.setState({
    book: { id: "b1", name: "Book", synopsis: "", status: "draft" } as never,
    chapters: [chapter],
    scenes,
    activeChapterId: "ch1",
    activeSceneId: "s2",
  });
  core = await startScriptedCore({
    get_all_characters: () => [],
    get_all_locations: () => [],
    get_all_items: () => items,
    get_timeline_data: () => ({ timelines: [], events: [], event_links: [] }),
    get_project_base_dir: () => "/data/p",
    get_notes_for_scene: () => [],
    update_scene: () => null,
    update_item: (a) => {
      items = items.map((i) =>
        i.id === a.id ? { ...i, introduced_in_scene_id: (a.introducedInSceneId as string) ?? null } : i,
      );
    },
  });
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const button = (label: string) => findButton(host, label);

describe("SceneContextPanel", () => {
  it("makes the active scene the introduction of a plot item put into it", async () => {
    await act(async () => root.render(createElement(SceneContextPanel)));
    await expect.poll(() => useCanonStore.getState().items.length).toBe(1);
    expect(host.textContent).toContain("Items (0)");
    expect(host.textContent).not.toContain("Plot Items");
    const itemsGroup = [...host.querySelectorAll(".context-group")].find((g) =>
      g.textContent?.startsWith("Items"),
    )!;
    await act(async () => itemsGroup.querySelector<HTMLButtonElement>("button")!.click());
    const field = itemsGroup.querySelector<HTMLInputElement>('[placeholder="Search items..."]')!;
    await act(async () => field.focus());
    const option = itemsGroup.querySelector<HTMLLIElement>('[role="option"]')!;
    await act(
      async () => void option.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true })),
    );

    await expect.poll(() => core.argsOf("update_item")).toHaveLength(1);
    expect(core.argsOf("update_scene")[0]).toMatchObject({ id: "s2", itemIds: '["i1"]' });
    expect(core.argsOf("update_item")[0]).toMatchObject({
      id: "i1",
      introducedInSceneId: "s2",
      name: "Dagger",
    });
    await expect.poll(() => host.textContent).toContain("Plot Items (1/1)");
    expect(host.textContent).toContain("Introduced here");
    await act(async () => button("Done")!.click());
    expect(host.querySelector(".context-card__name")?.textContent).toBe("Dagger");
  });

  it("remembers which sections are open, over the defaults", async () => {
    localStorage.setItem(SECTIONS_KEY, JSON.stringify({ book: true, scene: false }));
    await act(async () => root.render(createElement(SceneContextPanel)));
    const expanded = () =>
      Object.fromEntries(
        [...host.querySelectorAll<HTMLButtonElement>(".context-section__header")].map((b) => [
          b.firstChild?.textContent,
          b.getAttribute("aria-expanded"),
        ]),
      );
    expect(expanded()).toMatchObject({ Book: "true", Chapter: "true", "Scene Context": "false" });
    await act(async () =>
      [...host.querySelectorAll<HTMLButtonElement>(".context-section__header")]
        .find((b) => b.firstChild?.textContent === "Chapter")!
        .click(),
    );
    expect(JSON.parse(localStorage.getItem(SECTIONS_KEY)!)).toMatchObject({
      book: true,
      chapter: false,
      scene: false,
    });
  });

  it("fills the chapter's missing synopses, then writes and saves the chapter summary", async () => {
    const scenes = [
      { ...scene("s1", 0), word_count: 40, synopsis_stale: true },
      { ...scene("s2", 1), word_count: 20, synopsis: "Kept." },
      scene("s3", 2),
    ];
    useWorkspaceStore.setState({ scenes });
    useEditorStore.setState({ scenes });
    core.script.set_synopsis_stale = () => null;
    core.script.update_chapter = () => null;
    core.script.generate_ai_summary = (a) => (a.targetType === "scene" ? "- She arrives." : "They meet.");
    await act(async () => root.render(createElement(ChapterSection, { projectId: "p", chapter })));

    await act(async () => button("⚡ Generate with AI")!.click());
    expect(button("Fill missing (1) summary")?.disabled).toBe(false);
    await act(async () => button("Fill missing (1) summary")!.click());

    await expect.poll(() => button("⚡ Regenerate with AI")).toBeDefined();
    expect(core.argsOf("generate_ai_summary").map((a) => `${a?.targetType}:${a?.targetId}`)).toEqual([
      "scene:s1",
      "chapter:ch1",
    ]);
    expect(useEditorStore.getState().scenes[0]).toMatchObject({
      synopsis: "- She arrives.",
      synopsis_stale: false,
    });
    expect(core.argsOf("update_chapter")).toEqual([
      { projectId: "p", id: "ch1", name: "Arrival", summary: "They meet." },
    ]);
    expect(host.querySelector("textarea")?.value).toBe("They meet.");
  });

  it.each([
    ["draft", 2],
    ["final", 0],
    ["published", 0],
  ])("in a %s book offers %i AI buttons", async (status, count) => {
    useEditorStore.setState({ book: { id: "b1", name: "Book", synopsis: "", status } as never });
    await act(async () => root.render(createElement(SceneContextPanel)));
    expect(
      [...host.querySelectorAll("button")].filter((b) => b.textContent?.endsWith("with AI")),
    ).toHaveLength(count);
  });
});
