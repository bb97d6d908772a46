// The window's regions (the navigation rail, the page, the panels beside it),
// reached from the keyboard without Tab walking through everything between:
// F6 goes to the next region and Shift+F6 to the one before, and the skip
// links at the top of the window go straight to one.
import { canFocus, focusInside, modalOpen } from "./layers";

export type RegionName = "nav" | "page" | "context" | "chat";

export const REGION_ATTRIBUTE = "data-region";

/** A region's own starting point (the current page's button, the chat's message field), else its first control. */
function enter(region: HTMLElement): void {
  const start = region.querySelector<HTMLElement>('[aria-current="page"], [data-region-start]');
  if (start && canFocus(start)) start.focus();
  else focusInside(region);
}

/** The regions shown now, in the order of the window. */
export function regions(root: ParentNode = document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(`[${REGION_ATTRIBUTE}]`)].filter(
    (el) => !el.closest("[hidden]") && (typeof el.checkVisibility !== "function" || el.checkVisibility()),
  );
}

/** Moves the focus into the region `name`; answers whether it is shown. */
export function focusRegion(name: RegionName): boolean {
  const region = regions().find((el) => el.getAttribute(REGION_ATTRIBUTE) === name);
  if (!region) {
    // Pages without the window's layout (the welcome page) have their main region only.
    const main = document.querySelector<HTMLElement>("main");
    if (name === "page" && main) enter(main);
    return false;
  }
  enter(region);
  return true;
}

/**
 * The focus on the page region itself, not on a control in it: a page just
 * opened may still swap its loading text for its content, which would take a
 * focused control away again. Tab goes on to the page's first control.
 */
export function focusPageRegion(): boolean {
  const region = regions().find((el) => el.getAttribute(REGION_ATTRIBUTE) === "page");
  if (!region) return focusRegion("page");
  if (!region.hasAttribute("tabindex")) region.tabIndex = -1;
  region.focus({ preventScroll: true });
  return true;
}

/** The region after (or before) the one holding the focus, wrapping round. */
export function nextRegion(from: Element | null, back = false): HTMLElement | null {
  const all = regions();
  if (all.length === 0) return null;
  // The innermost region holding the focus: the context panel rather than the page around it.
  let at = -1;
  all.forEach((el, i) => {
    if (from && el.contains(from)) at = i;
  });
  if (at < 0) return back ? all[all.length - 1]! : all[0]!;
  return all[(at + (back ? all.length - 1 : 1)) % all.length]!;
}

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== "F6" || event.ctrlKey || event.metaKey || event.altKey) return;
  // A modal dialog keeps the focus until it closes.
  if (modalOpen()) return;
  const next = nextRegion(document.activeElement, event.shiftKey);
  if (!next) return;
  event.preventDefault();
  enter(next);
}

/** F6 between the regions while the window lives; answers the call that stops it. */
export function listenForRegionKeys(): () => void {
  document.addEventListener("keydown", onKeyDown);
  return () => document.removeEventListener("keydown", onKeyDown);
}
