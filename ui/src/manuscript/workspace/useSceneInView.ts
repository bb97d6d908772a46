// A board smaller than its first row of cards (a small window with the chat
// drawer open under it, the sidebar beside it) may show no story scene whole:
// it then scrolls the least that shows the selected scene's card, else the
// first, once its saved place is put back and whenever its size changes.
import { type RefObject, useEffect } from "react";

type Box = { left: number; top: number; right: number; bottom: number };

/** After the board has put back its saved horizontal place. */
const SETTLE_MS = 350;

/**
 * The scroll, across and down, that brings `card` whole into `view`; null
 * where it is already whole or too big to be.
 */
export function scrollToShow(view: Box, card: Box): { left: number; top: number } | null {
  if (card.right - card.left > view.right - view.left || card.bottom - card.top > view.bottom - view.top)
    return null;
  const along = (start: number, end: number, from: number, to: number) =>
    start < from ? start - from : Math.max(0, end - to);
  const left = along(card.left, card.right, view.left, view.right);
  const top = along(card.top, card.bottom, view.top, view.bottom);
  return left === 0 && top === 0 ? null : { left, top };
}

const WHOLE_SLACK = 0.5;
const whole = (view: Box, card: Box) =>
  card.left >= view.left - WHOLE_SLACK &&
  card.right <= view.right + WHOLE_SLACK &&
  card.top >= view.top - WHOLE_SLACK &&
  card.bottom <= view.bottom + WHOLE_SLACK;

function showScene(scroller: HTMLElement): void {
  const outer = scroller.getBoundingClientRect();
  const left = outer.left + scroller.clientLeft;
  const top = outer.top + scroller.clientTop;
  const view = { left, top, right: left + scroller.clientWidth, bottom: top + scroller.clientHeight };
  const cards = [...scroller.querySelectorAll<HTMLElement>('.scene-card[data-kind="scene"]')];
  if (cards.length === 0 || cards.some((c) => whole(view, c.getBoundingClientRect()))) return;
  const card = cards.find((c) => c.classList.contains("is-selected")) ?? cards[0]!;
  const by = scrollToShow(view, card.getBoundingClientRect());
  if (!by) return;
  scroller.scrollLeft += by.left;
  scroller.scrollTop += by.top;
}

/** `shown`: whether the scroller is in the page (the outline preview takes its place). */
export function useSceneInView(scroller: RefObject<HTMLElement | null>, shown: boolean): void {
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(() => showScene(el), SETTLE_MS);
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      clearTimeout(timer);
    };
  }, [scroller, shown]);
}
