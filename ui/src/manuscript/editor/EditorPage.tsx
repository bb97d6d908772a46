// The editor page: the scene-context panel (or the button that opens it) on
// the left of the manuscript editor.
import { useLayoutStore } from "../../shell/layoutStore";
import { SceneContextPanel, useSynopsisWanted } from "./context/SceneContextPanel";
import { ManuscriptEditor } from "./ManuscriptEditor";

export function EditorPage() {
  const open = useLayoutStore((s) => s.sceneContextOpen);
  const wanted = useSynopsisWanted();
  return (
    <div className="editor-page">
      {open ? (
        <SceneContextPanel />
      ) : (
        <button
          type="button"
          className="scene-context__open"
          title="Open Context Panel"
          aria-label="Open Context Panel"
          onClick={() => useLayoutStore.getState().toggleSceneContext()}
        >
          »{wanted && <span className="context-dot" />}
        </button>
      )}
      <ManuscriptEditor />
    </div>
  );
}
