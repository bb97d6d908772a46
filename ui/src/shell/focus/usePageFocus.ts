// A finishing action that opens a page (a project opened from the welcome
// page or at the end of a wizard) takes away the control it was started
// from: the focus goes on in the page it opened, never to the window itself.
// A project opened over another (File > Open…) keeps the page, and its
// controls go only once the new project's content comes in: until the writer
// puts the focus somewhere, a focus dropped with them goes to the page.
import { useLayoutEffect, useRef } from "react";
import { focusDropped } from "./layers";
import { focusPageRegion } from "./regions";

function rescueUntilFocusMoves(): () => void {
  const watch = new MutationObserver(() => {
    if (!focusDropped()) return;
    stop();
    focusPageRegion();
  });
  const stop = () => {
    watch.disconnect();
    document.removeEventListener("focusin", stop);
  };
  watch.observe(document.body, { childList: true, subtree: true });
  document.addEventListener("focusin", stop);
  return stop;
}

export function usePageFocus(page: string, projectId: string | null): void {
  const shown = useRef({ page, projectId });
  // Before the closing layers' own effects, which would put the focus on a
  // control of the page that is still loading.
  useLayoutEffect(() => {
    const before = shown.current;
    if (before.page === page && before.projectId === projectId) return;
    shown.current = { page, projectId };
    if (focusDropped()) focusPageRegion();
    else if (before.page === page) return rescueUntilFocusMoves();
  }, [page, projectId]);
}
