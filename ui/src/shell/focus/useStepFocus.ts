// A dialog of several steps (the wizards): when the step changes, the focus
// goes to the new step's first control, unless the step put it somewhere of
// its own (a field that focuses itself), so Tab never starts over from the page.
import { type RefObject, useEffect, useRef } from "react";
import { focusInside } from "./layers";

export function useStepFocus(body: RefObject<HTMLElement | null>, step: string): void {
  const shown = useRef(step);
  // What had the focus while the old step was shown, read before the new one renders.
  const before = useRef<Element | null>(null);
  if (shown.current !== step && typeof document !== "undefined") before.current = document.activeElement;

  useEffect(() => {
    if (shown.current === step) return;
    shown.current = step;
    const root = body.current;
    if (!root) return;
    const active = document.activeElement;
    // A layer opened over the step (a question, a picker) keeps the focus it holds.
    const layer = active?.closest('[aria-modal="true"]');
    if (layer && !layer.contains(root)) return;
    const tookItself = active !== before.current && active instanceof HTMLElement && root.contains(active);
    if (!tookItself) focusInside(root);
  }, [step, body]);
}
