// The part of a scrolling element's content in view, widened by a margin and
// rounded out to whole steps: scrolling redraws only when new content nears.
import { useCallback, useState } from "react";

const STEP = 256;
const MARGIN = 512;

export type ScrollArea = { left: number; top: number; right: number; bottom: number };

export function scrollArea(left: number, top: number, width: number, height: number): ScrollArea {
  return {
    left: Math.floor((left - MARGIN) / STEP) * STEP,
    top: Math.floor((top - MARGIN) / STEP) * STEP,
    right: Math.ceil((left + width + MARGIN) / STEP) * STEP,
    bottom: Math.ceil((top + height + MARGIN) / STEP) * STEP,
  };
}

const sameArea = (a: ScrollArea, b: ScrollArea) =>
  a.left === b.left && a.top === b.top && a.right === b.right && a.bottom === b.bottom;

/** A ref for the scrolling element, and the area of its content to draw. */
export function useScrollArea(): [(el: HTMLElement | null) => (() => void) | undefined, ScrollArea] {
  // Until the element is measured, a window's worth from the top left.
  const [area, setArea] = useState(() => scrollArea(0, 0, window.innerWidth, window.innerHeight));
  const ref = useCallback((el: HTMLElement | null) => {
    if (!el) return undefined;
    const measure = () => {
      // An element with no layout (hidden, or in a document without one) keeps the estimate.
      if (el.clientWidth === 0 || el.clientHeight === 0) return;
      const next = scrollArea(el.scrollLeft, el.scrollTop, el.clientWidth, el.clientHeight);
      setArea((a) => (sameArea(a, next) ? a : next));
    };
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => {
      el.removeEventListener("scroll", measure);
      observer?.disconnect();
    };
  }, []);
  return [ref, area];
}
