// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../store/projectStore";
import { mountRoot, unmountRoot } from "../../test/renderRoot";
import { type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { TimelinePanel } from "./TimelinePanel";
import { useTimelineStore } from "./timelineStore";
import type { TimelineEvent } from "./types";

// Rendering with d3 in jsdom is slow on a busy machine.
vi.setConfig({ testTimeout: 30000, hookTimeout: 30000 });

const ev = (id: string, timeline_id: string, sort_order: number, extra: Partial<TimelineEvent> = {}) => ({
  id,
  timeline_id,
  name: id.toUpperCase(),
  description: "",
  sort_order,
  is_shared: false,
  event_date: null,
  ...extra,
});

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;

beforeEach(async () => {
  useTimelineStore.getState().reset();
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  core = await startScriptedCore({
    get_timeline_data: () => ({
      timelines: [
        { id: "m", name: "Main", sort_order: 0, branch_from_event_id: null, color: "#60a5fa" },
        { id: "o", name: "Other", sort_order: 1, branch_from_event_id: null, color: "#f472b6" },
      ],
      events: [
        ev("a", "m", 0, { description: "The ball", event_date: "1847" }),
        ev("b", "m", 1),
        ev("x", "o", 0),
        ev("y", "o", 1),
      ],
      event_links: [{ event_id_a: "a", event_id_b: "y" }],
    }),
    update_event: () => null,
  });
  ({ host, root } = mountRoot());
  await act(async () => root.render(createElement(TimelinePanel)));
  for (let i = 0; i < 10; i++) await act(async () => new Promise((r) => setTimeout(r, 10)));
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const button = (label: string) => host.querySelector<HTMLElement>(`[aria-label="${label}"]`)!;

describe("TimelinePanel", () => {
  it("renames an event in place and keeps its description and date", async () => {
    const name = [...host.querySelectorAll<HTMLElement>(".tl-node__name")].find(
      (n) => n.textContent === "A",
    )!;
    await act(async () => name.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    const field = host.querySelector<HTMLInputElement>(".tl-rename")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(field, "  The Ball  ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(core.argsOf("update_event")).toEqual([
      { projectId: "p", id: "a", name: "The Ball", description: "The ball", eventDate: "1847" },
    ]);
  });

  it("offers only unlinked events of other timelines to link to", async () => {
    await act(async () =>
      button("Event: B").dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 }),
      ),
    );
    const link = [...host.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((m) =>
      m.textContent?.startsWith("Link to event"),
    )!;
    await act(async () => link.click());
    const offered = [...host.querySelectorAll(".tl-picker__event")].map((e) => e.textContent);
    expect(offered).toEqual(["X", "Y"]);

    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await act(async () =>
      button("Event: A").dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 }),
      ),
    );
    const entries = [...host.querySelectorAll('[role="menuitem"]')].map((m) => m.textContent);
    expect(entries).toContain("Break link → Y");
    await act(async () =>
      [...host.querySelectorAll<HTMLElement>('[role="menuitem"]')]
        .find((m) => m.textContent === "Link to event…")!
        .click(),
    );
    expect([...host.querySelectorAll(".tl-picker__event")].map((e) => e.textContent)).toEqual(["X"]);
  });
});
