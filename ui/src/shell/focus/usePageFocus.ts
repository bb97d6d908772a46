// A finishing action that opens a page (a project opened from the welcome
// page or at the end of a wizard) takes away the control it was started
// from: the focus goes on in the page it opened, never to the window itself.
import { useLayoutEffect, useRef } from "react";
import { focusDropped } from "./layers";
import { focusPageRegion } from "./regions";

export function usePageFocus(page: string): void {
  const shown = useRef(page);
  // Before the closing layers' own effects, which would put the focus on a
  // control of the page that is still loading.
  useLayoutEffect(() => {
    if (shown.current === page) return;
    shown.current = page;
    if (focusDropped()) focusPageRegion();
  }, [page]);
}
