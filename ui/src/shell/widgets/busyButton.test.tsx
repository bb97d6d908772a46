// @vitest-environment jsdom
import { act, createElement, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BookWriteWithAi } from "../../manuscript/sidebar/WriteWithAi";
import { CoverControl } from "../../manuscript/sidebar/CoverControl";
import { ChapterSection } from "../../manuscript/editor/context/ChapterSection";
import { SceneSummarySection } from "../../manuscript/editor/context/SceneSummarySection";
import { useEditorStore } from "../../manuscript/editor/editorStore";
import { useSummaryStore } from "../../manuscript/sidebar/summaryStore";
import { useWorkspaceStore } from "../../manuscript/workspaceStore";
import { useDialogQueue } from "../../platform/dialogRequests";
import { useProjectStore } from "../../store/projectStore";
import { makeChapter, makeScene } from "../../test/manuscriptFixtures";
import { mountRoot, settle, type Mounted, unmountRoot, until } from "../../test/renderRoot";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { EntityImagePicker } from "../../world/EntityImagePicker";

const book = {
  id: "b1",
  name: "Moor",
  status: "draft",
  synopsis: "",
  concept: "",
  blurb: "",
  cover_image: "",
  sort_order: 0,
} as never;
const chapter = makeChapter("ch1", 1, { name: "Arrival" });
const scene = makeScene("s1", "ch1", 0, { word_count: 120, scene_type: "scene" });

let core: ScriptedCore;
let mounted: Mounted;

beforeEach(async () => {
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  useWorkspaceStore.setState({ books: [book], chapters: [chapter], scenes: [scene] });
  useEditorStore.setState({ book, chapters: [chapter], scenes: [scene] });
  useSummaryStore.setState({ runs: {} });
  useDialogQueue.setState({ queue: [] });
  core = await startScriptedCore({
    generate_ai_summary: () => "Ada runs through the rain.",
    update_scene: () => null,
    update_chapter: () => null,
    update_book: () => null,
    upload_book_cover: () => "covers/b1.png",
    upload_entity_image: () => "images/c1.png",
  });
  mounted = mountRoot();
});
afterEach(async () => {
  unmountRoot(mounted);
  await core.stop();
});

/** Presses the first button whose text is `label` from the keyboard: it takes the focus first. */
async function press(label: string) {
  const button = [...document.querySelectorAll<HTMLButtonElement>("button")].find(
    (b) => b.textContent?.trim() === label,
  );
  expect(button, label).toBeDefined();
  await act(async () => {
    button!.focus();
    button!.click();
  });
}

/** Picks the file in the open dialog the press asked for. */
async function pickFile() {
  await until(() => useDialogQueue.getState().queue.length === 1);
  const [request] = useDialogQueue.getState().queue;
  useDialogQueue.getState().shift();
  await act(async () => request.kind === "open" && request.resolve("/pictures/moor.png"));
}

// jsdom leaves the focus on a control that turned disabled, where a browser
// moves it to the window: the focus is held only by a control that can take it.
const holdsFocus = (button: HTMLButtonElement) => document.activeElement === button && !button.disabled;

type Place = {
  place: string;
  view: () => ReactElement;
  /** The button's text before it is pressed. */
  label: string;
  /** What the writer does after pressing it, to start the work. */
  start: () => Promise<void>;
  /** The core command the work waits on. */
  command: string;
  /** Whether the work fails (an upload the core refuses leaves the box as it was). */
  fails?: boolean;
};

const places: Place[] = [
  {
    place: "the scene's Generate with AI",
    view: () => createElement(SceneSummarySection, { projectId: "p", scene, chapter, chapterSceneCount: 2 }),
    label: "⚡ Generate with AI",
    start: async () => {},
    command: "generate_ai_summary",
  },
  {
    place: "the chapter's Generate with AI, through its choices",
    view: () => createElement(ChapterSection, { projectId: "p", chapter }),
    label: "⚡ Generate with AI",
    start: () => press("Chapter summary only"),
    command: "generate_ai_summary",
  },
  {
    place: "the book's Write with AI, through its dialog",
    view: () => createElement(BookWriteWithAi, { bookId: "b1" }),
    label: "⚡ Write with AI",
    start: () => press("Book Synopsis only"),
    command: "generate_ai_summary",
  },
  {
    place: "the empty cover's Add Cover Image, when the upload fails",
    view: () => createElement(CoverControl, { bookId: "b1", cover: "", baseDir: "/data/p", disabled: false }),
    label: "+Add Cover ImageDrop an image or click to browse · 5 MB max",
    start: pickFile,
    command: "upload_book_cover",
    fails: true,
  },
  {
    place: "the cover's Replace",
    view: () =>
      createElement(CoverControl, {
        bookId: "b1",
        cover: "covers/b1.png",
        baseDir: "/data/p",
        disabled: false,
      }),
    label: "Replace",
    start: pickFile,
    command: "upload_book_cover",
  },
  {
    place: "the empty featured image's Add Image, when the upload fails",
    view: () =>
      createElement(EntityImagePicker, {
        projectId: "p",
        entityType: "character",
        entityId: "c1",
        featuredImage: "",
        baseDir: "/data/p",
        onChange: () => {},
      }),
    label: "+Add ImageDrop an image or click to browse · 2 MB max",
    start: pickFile,
    command: "upload_entity_image",
    fails: true,
  },
  {
    place: "the featured image's Replace",
    view: () =>
      createElement(EntityImagePicker, {
        projectId: "p",
        entityType: "character",
        entityId: "c1",
        featuredImage: "images/c1.png",
        baseDir: "/data/p",
        onChange: () => {},
      }),
    label: "Replace",
    start: pickFile,
    command: "upload_entity_image",
  },
];

describe("a button pressed from the keyboard while its work runs", () => {
  it.each(places)("$place keeps the focus and takes no second press", async (c) => {
    if (c.fails)
      core.script[c.command] = () => {
        throw new CommandFailed("The image is larger than 5 MB");
      };
    const release = core.hold(c.command);
    await act(async () => mounted.root.render(c.view()));
    const button = [...mounted.host.querySelectorAll<HTMLButtonElement>("button")].find(
      (b) => b.textContent?.trim() === c.label,
    )!;
    expect(button, c.label).toBeDefined();

    await act(async () => {
      button.focus();
      button.click();
    });
    await c.start();
    await until(() => core.argsOf(c.command).length === 1);
    expect(holdsFocus(button)).toBe(true);

    // Pressed again while busy: no choices, no dialog, no second request.
    await act(async () => button.click());
    await settle();
    expect(document.querySelector('[role="menu"], [role="dialog"]')).toBeNull();
    expect(useDialogQueue.getState().queue).toEqual([]);
    expect(core.argsOf(c.command)).toHaveLength(1);
    expect(button.getAttribute("aria-disabled")).toBe("true");

    await release();
    await until(() => !button.hasAttribute("aria-disabled"));
    expect(button.hasAttribute("aria-disabled")).toBe(false);
    expect(button.isConnected).toBe(true);
    expect(holdsFocus(button)).toBe(true);
  });
});
