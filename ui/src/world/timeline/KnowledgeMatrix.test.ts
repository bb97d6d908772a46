// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useProjectStore } from "../../store/projectStore";
import { mountRoot, unmountRoot } from "../../test/renderRoot";
import { type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { useCanonStore } from "../canonStore";
import { KnowledgeMatrix } from "./KnowledgeMatrix";
import { useTimelineStore } from "./timelineStore";

const timeline = { id: "m", name: "Main", sort_order: 0, branch_from_event_id: null, color: "#60a5fa" };
const event = (id: string, sort_order: number) => ({
  id,
  timeline_id: "m",
  name: id,
  description: "",
  sort_order,
  is_shared: false,
  event_date: null,
});

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;

beforeEach(async () => {
  useCanonStore.getState().reset();
  useTimelineStore.getState().reset();
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  const data = { timelines: [timeline], events: [event("Flood", 0), event("Drought", 1)], event_links: [] };
  core = await startScriptedCore({
    get_all_characters: () => [],
    get_timeline_entities: () => [],
    get_knowledge_for_timeline: () => [],
    get_timeline_data: () => data,
    update_event: () => null,
  });
  await useTimelineStore.getState().loadTimeline("p");
  ({ host, root } = mountRoot());
  await act(async () => root.render(createElement(KnowledgeMatrix, { timeline })));
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const key = (target: Element, name: string) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
  });

function type(field: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const proto = Object.getPrototypeOf(field) as object;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, text);
  return act(async () => {
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("knowledge matrix by keyboard", () => {
  it.each([
    { cell: "date:Flood", text: "1847", close: "Enter", saved: [{ id: "Flood", eventDate: "1847" }] },
    { cell: "description:Drought", text: "Dry wells", close: "Escape", saved: [] },
  ])("opens $cell with Enter and gives the focus back on $close", async ({ cell, text, close, saved }) => {
    const target = host.querySelector<HTMLElement>(`[data-cell="${cell}"]`)!;
    expect(target.tabIndex).toBe(0);
    target.focus();
    await key(target, "Enter");
    const field = host.querySelector<HTMLInputElement | HTMLTextAreaElement>(".tl-matrix .input")!;
    expect(document.activeElement).toBe(field);
    await type(field, text);
    await key(field, close);
    await expect.poll(() => host.querySelector(".tl-matrix .input")).toBeNull();
    expect(core.argsOf("update_event")).toEqual(saved.map((s) => expect.objectContaining(s)));
    expect((document.activeElement as HTMLElement).dataset.cell).toBe(cell);
  });
});
