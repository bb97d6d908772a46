// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { findButton, mountRoot, remountRoot, unmountRoot } from "../test/renderRoot";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useProjectStore } from "../store/projectStore";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { EntityImagePicker } from "./EntityImagePicker";
import { TimelineKnowledgePanel } from "./TimelineKnowledgePanel";
import { useTimelineSnapshot } from "./timelineSnapshot";
import type { KnowledgeEntry, Timeline } from "./timelineTypes";

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  useTimelineSnapshot.getState().reset();
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const button = (label: string) => findButton(host, label);
const click = (element: HTMLElement | undefined) => act(async () => element!.click());
async function type(element: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) {
  const proto =
    element instanceof HTMLTextAreaElement
      ? HTMLTextAreaElement
      : element instanceof HTMLSelectElement
        ? HTMLSelectElement
        : HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto.prototype, "value")!.set!.call(element, value);
    element.dispatchEvent(
      new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }),
    );
  });
}

// jsdom has no drag events: a plain event carrying what a browser's would.
function dropFile(name: string, at: { x: number; y: number }) {
  const file = new File([new Uint8Array([137, 80, 78, 71])], name, { type: "image/png" });
  const event = new Event("drop", { bubbles: true, cancelable: true });
  Object.assign(event, { clientX: at.x, clientY: at.y, dataTransfer: { types: ["Files"], files: [file] } });
  return act(async () => void window.dispatchEvent(event));
}

describe("EntityImagePicker", () => {
  let changes: string[];
  async function showPicker(featuredImage = "") {
    changes = [];
    await act(async () =>
      root.render(
        createElement(EntityImagePicker, {
          projectId: "p",
          entityType: "character",
          entityId: "c1",
          featuredImage,
          baseDir: "/data/projects/p",
          onChange: (path) => changes.push(path),
        }),
      ),
    );
    // The picker's box, where drops count.
    const box = host.querySelector<HTMLDivElement>(".image-picker")!;
    box.getBoundingClientRect = () => ({ left: 10, top: 10, right: 210, bottom: 110 }) as DOMRect;
  }

  beforeEach(async () => {
    core = await startScriptedCore({
      "plugin:drop|store": ({ name }) => `/tmp/drops/1-${String(name)}`,
      upload_entity_image: () => "assets/entities/c1.png",
      delete_entity_image: () => {
        throw new CommandFailed({ type: "io", message: "IO error: busy" });
      },
    });
  });

  it("uploads an image dropped inside it, whatever the case of its extension", async () => {
    await showPicker();
    expect(host.textContent).toContain("Drop an image or click to browse · 2 MB max");
    await dropFile("Portrait.PNG", { x: 50, y: 50 });
    await expect.poll(() => changes).toEqual(["assets/entities/c1.png"]);
    expect(core.argsOf("upload_entity_image")).toEqual([
      { projectId: "p", entityType: "character", entityId: "c1", sourcePath: "/tmp/drops/1-Portrait.PNG" },
    ]);
    expect(core.argsOf("plugin:drop|store")[0]).toMatchObject({
      name: "Portrait.PNG",
      data: new Uint8Array([137, 80, 78, 71]),
    });
  });

  it("refuses a foreign format and ignores drops outside it, sending nothing for them", async () => {
    await showPicker();
    await dropFile("notes.txt", { x: 50, y: 50 });
    expect(host.textContent).toContain("Unsupported format '.txt'. Use jpg, png, gif, or webp.");
    await dropFile("far.png", { x: 500, y: 500 });
    expect(core.commandsCalled()).toEqual([]);
    // Drops are handled in turn: once an image dropped inside is stored, the
    // two before it had their chance to send something.
    await dropFile("near.png", { x: 50, y: 50 });
    await expect.poll(() => changes).toEqual(["assets/entities/c1.png"]);
    expect(core.commandsCalled()).toEqual(["plugin:drop|store", "upload_entity_image"]);
    expect(core.argsOf("plugin:drop|store").map((a) => a?.name)).toEqual(["near.png"]);
  });

  it("shows the stored image through the asset route and keeps it when removal fails", async () => {
    await showPicker("assets/entities/c1.png");
    const img = host.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("/asset/data/projects/p/assets/entities/c1.png?v=0");
    expect(img.alt).toBe("Featured");
    await click(button("Remove"));
    expect(host.querySelector(".dialog__title")?.textContent).toBe("Remove image?");
    await click([...host.querySelectorAll<HTMLButtonElement>(".dialog button")].at(-1));
    await expect.poll(() => host.querySelector(".error-text")?.textContent).toBe("IO error: busy");
    expect(changes).toEqual([]);
  });
});

describe("TimelineKnowledgePanel", () => {
  const timeline = (id: string, name: string, color: string, sort_order: number): Timeline => ({
    id,
    name,
    color,
    sort_order,
    branch_from_event_id: null,
  });
  const entry = (id: string, event: string, timelineId: string | null, content: string): KnowledgeEntry => ({
    id,
    entity_type: "character",
    entity_id: "c1",
    event_id: event,
    event_name: event === "gone" ? null : event.toUpperCase(),
    timeline_id: timelineId,
    timeline_name: timelineId === null ? null : timelineId === "t2" ? "Dream" : "Main",
    content,
  });
  let timelines: Timeline[];
  let stored: KnowledgeEntry[];

  beforeEach(async () => {
    timelines = [timeline("t1", "Main", "#f472b6", 0)];
    stored = [entry("k1", "e1", "t1", "Knows the code")];
    core = await startScriptedCore({
      get_timeline_data: () => ({
        timelines,
        events: [
          { id: "e1", timeline_id: "t1", name: "E1", description: "", sort_order: 0 },
          { id: "e2", timeline_id: "t1", name: "E2", description: "", sort_order: 1 },
        ],
        event_links: [],
      }),
      get_knowledge_for_entity: () => stored,
      add_knowledge_entry: ({ eventId, content }) => entry("k9", String(eventId), "t1", String(content)),
      update_knowledge_entry: () => null,
      delete_knowledge_entry: () => null,
    });
  });

  const show = async () => {
    await act(async () =>
      root.render(createElement(TimelineKnowledgePanel, { entityType: "character", entityId: "c1" })),
    );
    await expect.poll(() => host.querySelectorAll(".knowledge-card").length).toBe(stored.length);
    await expect.poll(() => useTimelineSnapshot.getState().timelines.length).toBe(timelines.length);
  };
  const badges = () => [...host.querySelectorAll<HTMLElement>(".knowledge-card__badge")];

  it("names the timeline on a badge only when there is more than one", async () => {
    await show();
    expect(badges()[0].textContent).toBe("E1");
    expect(badges()[0].style.color).toBe("rgb(244, 114, 182)");
    root = remountRoot({ host, root });
    timelines = [...timelines, timeline("t2", "Dream", "#34d399", 1)];
    stored = [...stored, entry("k2", "gone", null, "Lost")];
    useTimelineSnapshot.getState().reset();
    await show();
    expect(badges().map((b) => b.textContent)).toEqual(["Main / E1", "Unknown Event"]);
    expect(badges()[1].style.color).toBe("rgb(96, 165, 250)");
  });

  it("adds against a free event with trimmed text and offers a taken event disabled", async () => {
    await show();
    await click(button("+ Add Knowledge"));
    const options = [...host.querySelectorAll("option")].map((o) => [o.textContent, o.disabled]);
    expect(options).toEqual([
      ["Select an event...", false],
      ["E1 (added)", true],
      ["E2", false],
    ]);
    const area = host.querySelector<HTMLTextAreaElement>("textarea")!;
    await type(area, "   ");
    await type(host.querySelector("select")!, "e2");
    expect(button("Add")!.disabled).toBe(true);
    await type(area, "  Saw the letter ");
    await click(button("Add"));
    await expect.poll(() => host.querySelectorAll(".knowledge-card").length).toBe(2);
    expect(core.argsOf("add_knowledge_entry")[0]).toMatchObject({ eventId: "e2", content: "Saw the letter" });
    expect(host.querySelector("select")).toBeNull();
  });

  // Each pressed control leaves the page as it acts; the focus goes on in what took its place.
  it("keeps the keyboard's focus in the panel through add, cancel, edit, cancel and delete", async () => {
    await show();
    const press = async (control: HTMLElement | null | undefined) => {
      control!.focus();
      await click(control!);
      await act(async () => {});
    };
    const steps: [
      what: string,
      control: () => HTMLElement | null | undefined,
      focused: () => Element | null,
    ][] = [
      [
        "+ Add Knowledge",
        () => button("+ Add Knowledge"),
        () => host.querySelector(".knowledge-panel__form select"),
      ],
      ["Cancel of the form", () => button("Cancel"), () => button("+ Add Knowledge") ?? null],
      ["Edit", () => button("Edit"), () => button("Edit") ?? null],
      ["Cancel of the edit", () => button("Cancel"), () => button("Edit") ?? null],
      ["Del", () => button("Del"), () => button("+ Add Knowledge") ?? null],
    ];
    for (const [what, control, focused] of steps) {
      await press(control());
      await expect.poll(() => (document.activeElement === focused() ? what : "elsewhere")).toBe(what);
    }
  });

  it("ignores a blank edit, stores a trimmed one, and deletes at once", async () => {
    await show();
    await click(button("Edit"));
    const area = host.querySelector<HTMLTextAreaElement>(".knowledge-card textarea")!;
    await type(area, "   ");
    await click(button("Save"));
    expect(core.argsOf("update_knowledge_entry")).toEqual([]);
    await type(area, " Knows two codes ");
    await click(button("Save"));
    await expect
      .poll(() => host.querySelector(".knowledge-card__content")?.textContent)
      .toBe("Knows two codes");
    expect(core.argsOf("update_knowledge_entry")).toEqual([
      { projectId: "p", id: "k1", content: "Knows two codes" },
    ]);
    await click(button("Del"));
    await expect.poll(() => host.querySelectorAll(".knowledge-card").length).toBe(0);
    expect(host.textContent).toContain("No knowledge entries yet.");
  });
});
