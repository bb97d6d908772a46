// The inspector of several selected scenes.
import type { Scene } from "../types";
import { useWorkspaceStore } from "../workspaceStore";
import { projectId } from "../workspace/actions";
import { isFrontMatter, isLockedStatus, PAGE_TYPES, pageEstimate, SCENE_TYPES } from "../workspace/rules";
import { TypeIcon } from "../workspace/TypeIcon";
import { Details } from "./inspectorParts";

export function MultiSceneInspector({ scenes }: { scenes: Scene[] }) {
  const chapters = useWorkspaceStore((s) => s.chapters);
  const first = scenes[0]!;
  const locked = useWorkspaceStore((s) => s.bookForScene(first.id)?.status ?? "");
  const words = scenes.reduce((n, s) => n + s.word_count, 0);
  const allPages = scenes.every((s) => {
    const c = chapters.find((x) => x.id === s.chapter_id);
    return c ? isFrontMatter(c) : false;
  });
  const shared = scenes.every((s) => s.scene_type === first.scene_type) ? first.scene_type : null;
  const pid = projectId();
  const ids = scenes.map((s) => s.id);
  const setStatus = (status: string) =>
    void useWorkspaceStore.getState().updateScenesStatus(pid, ids, status);
  const setType = (sceneType: string) =>
    void useWorkspaceStore.getState().updateScenesType(pid, ids, sceneType);
  return (
    <div className="inspector" aria-label="Scenes inspector">
      <header className="inspector__header">
        <h2>{scenes.length} Scenes Selected</h2>
      </header>
      <Details
        rows={[
          ["Selected", scenes.length],
          ["Total Words", words.toLocaleString()],
          ["Est. Pages", pageEstimate(words)],
        ]}
      />
      {!isLockedStatus(locked) && (
        <>
          <div className="field">
            <span className="field__label">Batch Set Status</span>
            <div className="row">
              <button type="button" className="button button--small" onClick={() => setStatus("draft")}>
                Set all draft
              </button>
              <button type="button" className="button button--small" onClick={() => setStatus("clean")}>
                Set all clean
              </button>
            </div>
          </div>
          <div className="field">
            <span className="field__label">
              Batch Set Scene Type{allPages ? " (Book Pages)" : ""}
              {shared === null ? " (mixed)" : ""}
            </span>
            <div className="type-grid">
              {(allPages ? PAGE_TYPES : SCENE_TYPES).map((t) => (
                <button
                  key={t.value}
                  type="button"
                  className="chip"
                  aria-pressed={shared === t.value}
                  onClick={() => setType(t.value)}
                >
                  <TypeIcon name={t.icon} /> {t.label}
                </button>
              ))}
            </div>
          </div>
        </>
      )}
    </div>
  );
}

/** A select of named entities with a "None" choice; the empty choice reads as null. */
