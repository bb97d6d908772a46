// The rebuild buttons of the index, with the run's progress and result.
import { useProjectStore } from "../store/projectStore";
import { useIndexRebuild } from "./indexRebuild";

export function IndexRebuild({ embeddingChanged }: { embeddingChanged: boolean }) {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const run = useIndexRebuild();
  const disabled = run.running || embeddingChanged;
  const percent =
    run.progress && run.progress.total > 0
      ? Math.round((run.progress.current / run.progress.total) * 100)
      : 0;
  return (
    <div className="index-rebuild">
      <div className="index-rebuild__buttons">
        <button
          type="button"
          className="button"
          disabled={disabled}
          onClick={() => void run.start(projectId, false)}
        >
          {run.running ? "Indexing..." : "Rebuild Index"}
        </button>
        <button
          type="button"
          className="button"
          disabled={disabled}
          title="Re-embeds all scenes even if unchanged — useful after model updates or issues"
          onClick={() => void run.start(projectId, true)}
        >
          Force Rebuild
        </button>
        {run.running && (
          <button type="button" className="button" onClick={run.cancel}>
            Cancel
          </button>
        )}
        {!projectId && <span className="settings-field__hint">No project open</span>}
      </div>
      {embeddingChanged && (
        <p className="settings-field__hint">Save settings first, then rebuild the index.</p>
      )}
      {run.progress && (
        <div className="index-rebuild__progress">
          <div className="progress-bar">
            <div className="progress-bar__fill" style={{ width: `${percent}%` }} />
          </div>
          <span className="settings-field__hint">
            {`${run.progress.current} / ${run.progress.total} — ${run.progress.book_name}`}
          </span>
        </div>
      )}
      {run.message && (
        <p className="index-rebuild__message" role="status">
          {run.message}
        </p>
      )}
    </div>
  );
}
