// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { TemplatePicker } from "./TemplatePicker";
import { mountRoot, unmountRoot } from "../test/renderRoot";
import { previewCounts, type TemplateMeta } from "./types";

const preview = (counts: Partial<TemplateMeta["preview"]>): TemplateMeta["preview"] => ({
  book_count: 0,
  chapter_count: 0,
  scene_count: 0,
  character_count: 0,
  location_count: 0,
  item_count: 0,
  event_count: 0,
  features: [],
  ...counts,
});

const entries: TemplateMeta[] = [
  {
    id: "three-act-structure",
    name: "Three-Act Structure",
    description: "Beginning, middle, end.",
    author: "Tolvan",
    tags: ["fiction"],
    preview: preview({
      book_count: 1,
      chapter_count: 9,
      scene_count: 9,
      character_count: 3,
      location_count: 3,
      event_count: 9,
      features: ["Act-break timeline events"],
    }),
  },
  {
    id: "heros-journey",
    name: "Hero's Journey",
    description: "Twelve stages.",
    author: "Tolvan",
    tags: [],
    preview: preview({ book_count: 1, character_count: 6, item_count: 1 }),
  },
];

describe("previewCounts", () => {
  it.each([
    [entries[0]!.preview, ["1 book", "9 chapters", "9 scenes", "3 characters", "3 locations", "9 events"]],
    [entries[1]!.preview, ["1 book", "6 characters", "1 item"]],
    [preview({}), []],
  ])("labels %#", (p, lines) => expect(previewCounts(p)).toEqual(lines));
});

describe("TemplatePicker", () => {
  let root: Root;
  let host: HTMLDivElement;
  let selected: string[];
  let closed: number;

  const render = (loading = false) =>
    act(() =>
      root.render(
        createElement(TemplatePicker, {
          templates: entries,
          loading,
          onSelect: (e: TemplateMeta) => selected.push(e.id),
          onClose: () => (closed += 1),
        }),
      ),
    );
  const headers = () => [...host.querySelectorAll<HTMLButtonElement>(".template-card__header")];
  const expanded = () => headers().map((h) => h.getAttribute("aria-expanded"));
  const click = (el: Element) => act(() => (el as HTMLElement).click());

  beforeEach(() => {
    ({ host, root } = mountRoot());
    selected = [];
    closed = 0;
  });
  afterEach(() => {
    unmountRoot({ host, root });
  });

  it("keeps at most one card open", () => {
    render();
    click(headers()[0]!);
    expect(expanded()).toEqual(["true", "false"]);
    expect(host.querySelector(".template-card__stats")?.textContent).toContain("9 chapters");
    click(headers()[1]!);
    expect(expanded()).toEqual(["false", "true"]);
    click(headers()[1]!);
    expect(expanded()).toEqual(["false", "false"]);
  });

  it("selects with Use without expanding, and closes on Escape, the backdrop or Cancel", () => {
    render();
    click(host.querySelectorAll(".template-card__select")[1]!);
    expect(selected).toEqual(["heros-journey"]);
    expect(expanded()).toEqual(["false", "false"]);

    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    act(
      () =>
        void host.querySelector(".overlay")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })),
    );
    // A press inside the dialog does not reach the backdrop.
    act(
      () =>
        void host
          .querySelector(".template-modal")!
          .dispatchEvent(new MouseEvent("mousedown", { bubbles: true })),
    );
    click([...host.querySelectorAll("button")].find((b) => b.textContent === "Cancel")!);
    expect(closed).toBe(3);
    expect(document.activeElement).toBe(host.querySelector("[role=dialog]"));
  });

  it("shows the loading text instead of the cards", () => {
    render(true);
    expect(host.querySelector(".template-modal__loading")?.textContent).toBe("Loading templates...");
    expect(headers()).toHaveLength(0);
  });
});
