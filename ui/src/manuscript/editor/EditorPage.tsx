// The editor page: the scene-context panel (or the button that opens it) on
// the left of the manuscript editor. Where the open panel would squeeze the
// prose below its measure it folds to that button; the button then shows the
// panel as a drawer over the page's edge until the writer closes it again.
import { useCallback, useEffect, useRef, useState } from "react";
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
  const [drawer, setDrawer] = useState(false);
  const showDrawer = drawer && open && !fits;

  useEffect(() => {
    if (!showDrawer) return;
    // A click or Escape outside the drawer closes it, as any drawer does.
    const away = (event: Event) => {
      const panel = page.current?.querySelector(".scene-context");
      if (event instanceof KeyboardEvent ? event.key === "Escape" : !panel?.contains(event.target as Node))
        setDrawer(false);
    };
    document.addEventListener("pointerdown", away);
    document.addEventListener("keydown", away);
    return () => {
      document.removeEventListener("pointerdown", away);
      document.removeEventListener("keydown", away);
    };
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
          onClick={() => {
            if (!open) useLayoutStore.getState().setSceneContextOpen(true);
            if (!fits) setDrawer(true);
          }}
        >
          »{wanted && <span className="context-dot" />}
        </button>
      )}
      {showDrawer && <SceneContextPanel />}
      <ManuscriptEditor />
    </div>
  );
}
