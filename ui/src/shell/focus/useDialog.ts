// Every dialog and panel moves the focus the same way: into itself when it
// opens, and back to what opened it when it closes (or, when that is gone,
// to the next sensible control), so the next Tab goes on where the writer was.
import { type RefObject, useEffect, useRef, useState } from "react";
import { canFocus, focusBeforeMenus, focusInside, focusLost, pushLayer } from "./layers";
import { focusRegion } from "./regions";

export type DialogOptions = {
  /** Escape's action; without one the key is left to the page. */
  onEscape?: () => void;
  /** A panel beside the page: it takes Escape only while the focus is in it, and Tab leaves it freely. */
  modal?: boolean;
  /** False where the layer opened by itself (restored at start, shown by the tour): the focus stays. */
  takeFocus?: boolean;
  /** Where the focus goes first; the first control by default. */
  initialFocus?: (root: HTMLElement) => HTMLElement | null | undefined;
  /** Where the focus goes when what opened the layer is gone. */
  returnFocus?: () => HTMLElement | null | undefined;
};

// What opened each layer, kept past its closing: a dialog opened from a dialog
// that has since closed gives the focus back to what opened the first.
const openers = new WeakMap<HTMLElement, HTMLElement | null>();

function restoreTarget(opener: HTMLElement | null): HTMLElement | null {
  let target = opener;
  for (let hops = 0; target && !canFocus(target) && hops < 8; hops++) {
    let host: HTMLElement | null = target;
    while (host && !openers.has(host)) host = host.parentElement;
    if (!host) return null;
    // A control of a layer still open that cannot take the focus now (a button
    // disabled while it works): the layer holds the focus, never the page behind it.
    if (host.isConnected) {
      if (!host.hasAttribute("tabindex")) host.tabIndex = -1;
      return host;
    }
    target = openers.get(host) ?? null;
  }
  return target !== null && canFocus(target) ? target : null;
}

export function useDialog<T extends HTMLElement = HTMLDivElement>(
  options: DialogOptions = {},
): RefObject<T | null> {
  const ref = useRef<T | null>(null);
  // Read while rendering, before this layer or its autofocus takes the focus.
  const [opener] = useState(focusBeforeMenus);
  const latest = useRef(options);
  latest.current = options;
  const { modal = true, takeFocus = true } = options;

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    openers.set(element, opener);
    // A click on a part that takes no focus (a text, a disabled field) leaves
    // the focus in the layer rather than on the window, so Escape still reaches it.
    if (!element.hasAttribute("tabindex")) element.tabIndex = -1;
    const onEscape = () => {
      const action = latest.current.onEscape;
      action?.();
      return action !== undefined;
    };
    const pop = pushLayer({ element, modal, onEscape });
    if (takeFocus && !element.contains(document.activeElement)) {
      latest.current.initialFocus?.(element)?.focus();
      if (!element.contains(document.activeElement)) focusInside(element);
    }
    return () => {
      pop();
      // Only a focus this layer held, or lost with it, is moved.
      if (!focusLost() && !element.contains(document.activeElement)) return;
      const target = restoreTarget(opener) ?? latest.current.returnFocus?.() ?? null;
      if (target && canFocus(target)) target.focus();
      else focusRegion("page");
    };
    // A layer lives as long as its element: the options are read through `latest`.
  }, []);

  return ref;
}
