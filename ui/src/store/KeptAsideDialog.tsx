// One kept-aside entry opened: each kept scene beside the project's current
// text with the differences marked, the kept rows, and the ways back into the
// project.
import { useState } from "react";
import { Overlay } from "../shell/focus/Overlay";
import { DeleteKeptWorkDialog } from "./DeleteKeptWorkDialog";
import { KeptRowItem } from "./KeptRowItem";
import { KeptSceneCompare } from "./KeptSceneCompare";
import { rowKey, useKeptAsideStore } from "./keptAsideStore";
import { keptWhen, reasonSentence, restoredLine } from "./keptAsideText";
import "./kept.css";

export function KeptAsideDialog() {
  const view = useKeptAsideStore((s) => s.viewing);
  const told = useKeptAsideStore((s) => s.told);
  const [deleting, setDeleting] = useState(false);
  if (!view) return null;
  const { entry } = view;
  const store = useKeptAsideStore.getState();
  const name = entry.name || "Unnamed project";
  const when = keptWhen(entry.kept_at);
  const restored = restoredLine(entry);
  return (
    // The focus starts on Close: Enter at once never changes the project.
    <Overlay
      onEscape={store.close}
      onBackdrop={store.close}
      initialFocus={(root) => root.querySelector<HTMLElement>(".kept-view__close")}
    >
      <div className="dialog kept-view" role="dialog" aria-modal="true" aria-labelledby="kept-view-title">
        <h2 id="kept-view-title" className="dialog__title">
          Kept Work from “{name}”
        </h2>
        <p className="dialog__text kept-view__why">
          {when ? `Kept ${when.charAt(0).toLowerCase()}${when.slice(1)}. ` : ""}
          {reasonSentence(entry.reason)}
          {restored ? ` ${restored}.` : ""}
        </p>
        {!view.projectOpen && <p className="dialog__text">Open “{name}” to restore this work into it.</p>}
        {view.failure && (
          <p className="kept-view__failure" role="alert">
            {view.failure}
          </p>
        )}
        <div className="kept-view__body">
          {view.scenes === null ? (
            <p className="dialog__text">Loading the kept scenes…</p>
          ) : (
            view.scenes.map((scene) => <KeptSceneCompare key={scene.path} scene={scene} view={view} />)
          )}
          {entry.rows.length > 0 && (
            <section className="kept-rows" aria-labelledby="kept-rows-title">
              <h3 id="kept-rows-title" className="kept-scene__title">
                Story bible
              </h3>
              <ul className="kept-rows__list">
                {entry.rows.map((row) => (
                  <KeptRowItem key={rowKey(row)} row={row} view={view} />
                ))}
              </ul>
            </section>
          )}
        </div>
        {told?.folder === entry.folder && (
          <p className="dialog__text kept-view__told" role="status">
            {told.text}
          </p>
        )}
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={() => void store.openFolder(entry.folder)}>
            Open Folder
          </button>
          <button type="button" className="button button--danger" onClick={() => setDeleting(true)}>
            Delete…
          </button>
          <button type="button" className="button button--primary kept-view__close" onClick={store.close}>
            Close
          </button>
        </div>
      </div>
      {deleting && <DeleteKeptWorkDialog entry={entry} onClose={() => setDeleting(false)} />}
    </Overlay>
  );
}
