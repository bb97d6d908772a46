// Where the side panels go, so that the manuscript keeps its measure: a panel
// takes room from the layout only while the prose keeps at least PROSE_MIN
// pixels beside it; otherwise the scene-context panel folds to its rail and the
// chat moves under the page as a drawer. Where the two do not both fit, the one
// the writer opened last has the room and the other gives way to it.
import { useLayoutEffect, useState } from "react";
import { CHAT_WIDTH_MIN } from "./layoutStore";

/** About sixty-five characters of the manuscript's serif. */
export const PROSE_MIN = 520;
/** The editor surface's gutters at its narrowest and a scroll bar. */
const EDITOR_GUTTERS = 2 * 16 + 18;
/** The scene-context panel at its narrowest, with its border. */
export const CONTEXT_PANEL_WIDTH = 16 * 16 + 1;
/** The folded scene-context panel: the button that opens it. */
const CONTEXT_RAIL_WIDTH = 28;
/** What a page beside the chat needs: the editor with its context rail. */
export const PAGE_MIN = PROSE_MIN + EDITOR_GUTTERS + CONTEXT_RAIL_WIDTH;

export type ChatPlacement = { mode: "side"; width: number } | { mode: "drawer" };

/**
 * The chat beside a page area `areaWidth` wide: at the writer's width where the
 * page keeps PAGE_MIN, narrower down to its minimum, and below that a drawer.
 * An area not measured yet (0) keeps the chat beside the page.
 */
export function chatPlacement(areaWidth: number, preferred: number): ChatPlacement {
  if (areaWidth <= 0) return { mode: "side", width: preferred };
  const room = areaWidth - PAGE_MIN - 1;
  if (room < CHAT_WIDTH_MIN) return { mode: "drawer" };
  return { mode: "side", width: Math.min(preferred, room) };
}

/** Whether the open scene-context panel fits beside the prose in an editor page this wide. */
export function contextPanelFits(editorWidth: number): boolean {
  return editorWidth <= 0 || editorWidth >= CONTEXT_PANEL_WIDTH + PROSE_MIN + EDITOR_GUTTERS;
}

/**
 * Whether the open chat gives way on the editor page to the scene-context
 * panel the writer opened after it: the panel does not fit beside the prose
 * next to the chat at its place (or, in a small window, both would be drawers
 * under the page).
 */
export function chatGivesWay(
  areaWidth: number,
  chat: ChatPlacement,
  front: "chat" | "context" | null,
): boolean {
  if (front !== "context") return false;
  return !contextPanelFits(chat.mode === "side" ? areaWidth - chat.width - 1 : areaWidth);
}

/**
 * The width of the element given to the answered ref, followed as it changes
 * (0 until one is laid out). A callback ref, so an element that mounts later
 * than its owner is measured too.
 */
export function useWidth(): [(el: HTMLElement | null) => void, number] {
  const [el, setEl] = useState<HTMLElement | null>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    if (!el) return;
    setWidth(el.getBoundingClientRect().width);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(el.getBoundingClientRect().width));
    observer.observe(el);
    return () => observer.disconnect();
  }, [el]);
  return [setEl, width];
}
