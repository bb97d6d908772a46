// The editor page: the scene-context panel (or the button that opens it) on
// the left of the manuscript editor. Where the open panel would squeeze the
// prose below its measure it folds to that button; the button then shows the
// panel as a drawer under the manuscript, which keeps its whole width, until
// the writer folds it again or opens the chat, which takes the drawer's place.
import { useCallback, useEffect, useRef } from "react";
import { useLayoutStore } from "../../shell/layoutStore";
import { contextPanelFits, useWidth } from "../../shell/panelLayout";
import { SceneContextPanel, useSynopsisWanted } from "./context/SceneContextPanel";
import { ManuscriptEditor } from "./ManuscriptEditor";

export function EditorPage() {
  const open = useLayoutStore((s) => s.sceneContextOpen);
  const wanted = useSynopsisWanted();
  const page = useRef<HTMLDivElement | null>(null);
  const [measure, width] = useWidth();
  const pageRef = useCallback(
    (el: HTMLDivElement | null) => {
      page.current = el;
      measure(el);
    },
    [measure],
  );
  const fits = contextPanelFits(width);
  const front = useLayoutStore((s) => s.front);
  const showDrawer = front === "context" && open && !fits;

  useEffect(() => {
    if (!showDrawer) return;
    // Escape on the page folds the drawer again, as any drawer closes; one meant for a dialog over it does not.
    const fold = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (event.target === document.body || page.current?.contains(event.target as Node))
        useLayoutStore.getState().foldSceneContext();
    };
    document.addEventListener("keydown", fold);
    return () => document.removeEventListener("keydown", fold);
  }, [showDrawer]);

  return (
    <div className={`editor-page${showDrawer ? " editor-page--drawer" : ""}`} ref={pageRef}>
      {open && fits ? (
        <SceneContextPanel />
      ) : (
        <button
          type="button"
          className="scene-context__open"
          title="Open Context Panel"
          aria-label="Open Context Panel"
          aria-expanded={showDrawer}
          onClick={() => useLayoutStore.getState().setSceneContextOpen(true)}
        >
          »{wanted && <span className="context-dot" />}
        </button>
      )}
      <ManuscriptEditor />
      {showDrawer && <SceneContextPanel />}
    </div>
  );
}
