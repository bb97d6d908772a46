// One kept-aside entry opened: each kept scene beside the project's current
// text with the differences marked, and the ways back into the project.
import { Fragment, useState } from "react";
import { Overlay } from "../shell/focus/Overlay";
import { DeleteKeptWorkDialog } from "./DeleteKeptWorkDialog";
import { type KeptView, rowKey, useKeptAsideStore } from "./keptAsideStore";
import { keptWhen, reasonSentence, rowNoun, sceneLabel } from "./keptAsideText";
import { compareKept, type Marked } from "./keptCompare";
import type { KeptSceneText } from "./types";
import "./kept.css";

/** Text with its line breaks kept and the marked words wrapped in `Mark`. */
function MarkedText({ pieces, mark: Mark }: { pieces: Marked[]; mark: "ins" | "del" }) {
  return (
    <>
      {pieces.map((piece, i) => {
        const lines = piece.text
          .split("\n")
          .flatMap((line, j) => (j === 0 ? [line] : [<br key={j} />, line]));
        return piece.marked && piece.text.trim() ? (
          <Mark key={i}>{lines}</Mark>
        ) : (
          <Fragment key={i}>{lines}</Fragment>
        );
      })}
    </>
  );
}

function KeptScene({ scene, view }: { scene: KeptSceneText; view: KeptView }) {
  const columns = compareKept(scene.kept_content, scene.current_content);
  const restored = view.restored.includes(scene.path);
  const label = sceneLabel(scene);
  const headingId = `kept-scene-${scene.path.replace(/[^A-Za-z0-9]/g, "-")}`;
  return (
    <section className="kept-scene" aria-labelledby={headingId}>
      <header className="kept-scene__header">
        <h3 id={headingId} className="kept-scene__title">
          {label}
        </h3>
        {view.projectOpen && (
          <button
            type="button"
            className="button button--primary button--small"
            disabled={restored || columns.same}
            onClick={() => void useKeptAsideStore.getState().restoreScene(scene.path)}
          >
            {restored ? "Restored" : "Restore This Version"}
          </button>
        )}
      </header>
      {restored ? (
        <p className="kept-scene__note" role="status">
          Restored. The text it replaced is in the scene's version history.
        </p>
      ) : columns.same ? (
        <p className="kept-scene__note">The project's text of this scene is the same as the kept one.</p>
      ) : scene.current_content === null ? (
        <p className="kept-scene__note">The project has no such scene now; restoring adds it back.</p>
      ) : (
        <p className="kept-scene__note">
          Restoring brings back the <ins>marked</ins> words and removes the <del>struck</del> ones.
        </p>
      )}
      <div className="kept-scene__columns">
        <div className="kept-scene__column" role="group" aria-label={`Kept version of ${label}`}>
          <h4 className="kept-scene__column-title">Kept version</h4>
          <div className="kept-scene__text">
            <MarkedText pieces={columns.kept} mark="ins" />
          </div>
        </div>
        <div className="kept-scene__column" role="group" aria-label={`Current text of ${label}`}>
          <h4 className="kept-scene__column-title">Current text</h4>
          <div className="kept-scene__text">
            {columns.current === null ? (
              <p className="kept-scene__absent">Not in the project.</p>
            ) : (
              <MarkedText pieces={columns.current} mark="del" />
            )}
          </div>
        </div>
      </div>
    </section>
  );
}

export function KeptAsideDialog() {
  const view = useKeptAsideStore((s) => s.viewing);
  const told = useKeptAsideStore((s) => s.told);
  const [deleting, setDeleting] = useState(false);
  if (!view) return null;
  const { entry } = view;
  const store = useKeptAsideStore.getState();
  const name = entry.name || "Unnamed project";
  const when = keptWhen(entry.kept_at);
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
            view.scenes.map((scene) => <KeptScene key={scene.path} scene={scene} view={view} />)
          )}
          {entry.rows.length > 0 && (
            <section className="kept-rows" aria-labelledby="kept-rows-title">
              <h3 id="kept-rows-title" className="kept-scene__title">
                Story bible
              </h3>
              <ul className="kept-rows__list">
                {entry.rows.map((row) => {
                  const added = view.addedBack.includes(rowKey(row));
                  const noun = rowNoun(row.kind);
                  return (
                    <li key={rowKey(row)} className="kept-rows__row">
                      <span className="kept-rows__name">
                        <span className="kept-rows__kind">{noun}</span> {row.name || "Unnamed"}
                        {row.state === "different" && (
                          <span className="kept-rows__state"> · differs from the project's</span>
                        )}
                      </span>
                      {view.projectOpen && (
                        <button
                          type="button"
                          className="button button--small"
                          disabled={added}
                          aria-label={added ? undefined : `Add back ${noun} ${row.name}`}
                          onClick={() => void useKeptAsideStore.getState().addBack(row)}
                        >
                          {added ? "Added Back" : "Add Back"}
                        </button>
                      )}
                    </li>
                  );
                })}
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
