// The dialogs and panels open over the page, as a stack of layers: the newest
// on top. One listener for the whole window gives Escape to the topmost layer
// only (a panel only while the focus is in it) and keeps Tab inside a modal
// dialog, so nested dialogs never each answer the same key.

export type Layer = {
  element: HTMLElement;
  /** A modal layer holds the focus and takes Escape wherever the focus is. */
  modal: boolean;
  /** Escape's action; answers false where the layer has none, leaving the key to the page. */
  onEscape: () => boolean;
};

const layers: Layer[] = [];

const TABBABLE = [
  "a[href]",
  "button",
  "input",
  "select",
  "textarea",
  "summary",
  "[tabindex]",
  '[contenteditable=""]',
  '[contenteditable="true"]',
].join(",");

function usable(el: HTMLElement): boolean {
  if ((el as HTMLButtonElement).disabled || el.tabIndex < 0) return false;
  if (el.closest("[hidden],[inert]")) return false;
  // Not shown (display: none here or above) cannot take the focus.
  return typeof el.checkVisibility === "function" ? el.checkVisibility() : true;
}

/** The controls under `root` that Tab reaches, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(usable);
}

/** Whether `el` is still in the page and can take the focus. */
export function canFocus(el: Element | null): boolean {
  return el instanceof HTMLElement && el.isConnected && (usable(el) || el.tabIndex === -1);
}

/** Focuses the first control under `root`, else `root` itself (made focusable by script only). */
export function focusInside(root: HTMLElement): void {
  const first = tabbables(root)[0];
  if (first) return first.focus();
  if (!root.hasAttribute("tabindex")) root.tabIndex = -1;
  root.focus();
}

/** Whether the focus was lost: on nothing, on the page's body, or on something taken out of it. */
export function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

let lastFocused: HTMLElement | null = null;

/**
 * Whether the writer's focus went with what was taken out of the page (a
 * page left, a dialog closed): lost, and the control that last had it is gone.
 * A window that never had a focus has not lost one.
 */
export function focusDropped(): boolean {
  return focusLost() && lastFocused !== null && !lastFocused.isConnected;
}

/**
 * What had the focus before the current one went: a dialog opened from the
 * menu bar, whose item is gone by then, goes back to where the writer was.
 */
export function focusBeforeMenus(): HTMLElement | null {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && !active.closest(".menubar")) return active;
  return lastFocused?.isConnected ? lastFocused : null;
}

function topFor(target: EventTarget | null): Layer | undefined {
  for (let i = layers.length - 1; i >= 0; i--) {
    const layer = layers[i]!;
    if (layer.modal || (target instanceof Node && layer.element.contains(target))) return layer;
  }
  return undefined;
}

function topModal(): Layer | undefined {
  for (let i = layers.length - 1; i >= 0; i--) if (layers[i]!.modal) return layers[i];
  return undefined;
}

function onKeyDown(event: KeyboardEvent): void {
  if (event.key === "Escape") {
    // A control inside that used the key (a list that closed, a field's edit) keeps it.
    if (event.defaultPrevented) return;
    const layer = topFor(event.target);
    if (!layer?.onEscape()) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  } else if (event.key === "Tab") {
    const layer = topModal();
    if (!layer) return;
    // The layer alone decides where Tab goes: a trap of its own behind it (the
    // tour's, listening on the window) would pull the focus out again.
    event.stopPropagation();
    const inside = tabbables(layer.element);
    if (inside.length === 0) return event.preventDefault();
    const active = document.activeElement;
    const first = inside[0]!;
    const last = inside[inside.length - 1]!;
    if (!layer.element.contains(active)) {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    } else if (event.shiftKey && active === first) {
      event.preventDefault();
      last.focus();
    }
  }
}

function onFocusIn(event: FocusEvent): void {
  const target = event.target;
  if (target instanceof HTMLElement && !target.closest(".menubar")) lastFocused = target;
}

let listening = false;

function listen(): void {
  if (listening || typeof document === "undefined") return;
  listening = true;
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("focusin", onFocusIn);
}

/** Puts `layer` on top; answers the call that takes it off again. */
export function pushLayer(layer: Layer): () => void {
  listen();
  layers.push(layer);
  return () => {
    const at = layers.indexOf(layer);
    if (at >= 0) layers.splice(at, 1);
  };
}

/** Whether a modal layer is open (the window's own keys then wait). */
export function modalOpen(): boolean {
  return topModal() !== undefined;
}

listen();

/**
 * For a control that goes away when used (a card's Accept): once the page has
 * changed, a focus lost with it goes to `container` itself, so the next Tab
 * goes on from there, or to `fallback` when the container went too.
 */
export function holdFocusIn(container: HTMLElement, fallback?: () => HTMLElement | null): void {
  requestAnimationFrame(() => {
    if (!focusLost()) return;
    if (container.isConnected) {
      if (!container.hasAttribute("tabindex")) container.tabIndex = -1;
      container.focus();
    } else fallback?.()?.focus();
  });
}
