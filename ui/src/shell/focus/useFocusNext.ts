// A press that swaps the pressed control for another part of a section (a
// card for its editor, an editor back to its card, a link for its form) drops
// the focus with the control: the focus goes into the part that took its
// place once that is drawn, unless the writer has put it somewhere already.
import { type RefObject, useEffect, useRef } from "react";
import { focusInside, focusLost } from "./layers";

/** Answers the function to call with the selector (under `root`) of the part the press shows. */
export function useFocusNext(root: RefObject<HTMLElement | null>): (selector: string) => void {
  const wanted = useRef<string | null>(null);
  useEffect(() => {
    const selector = wanted.current;
    const target = selector ? root.current?.querySelector<HTMLElement>(selector) : null;
    if (!target) return;
    wanted.current = null;
    if (focusLost()) focusInside(target);
  });
  return (selector) => {
    wanted.current = selector;
  };
}
