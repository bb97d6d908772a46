// The AI analysis under way: its progress, a rate-limit pause, and the ways out.
import "../settings/settings.css";
import { useImportStore } from "./importStore";

export function ExtractingStep() {
  const progress = useImportStore((s) => s.extractionProgress);
  const pause = useImportStore((s) => s.rateLimitSecs);
  const leave = useImportStore((s) => s.leaveAnalysis);
  const share = progress && progress.totalChunks > 0 ? (progress.chunk / progress.totalChunks) * 100 : 0;

  return (
    <>
      <section className="import-center" aria-label="Analysis">
        <h2 className="import-step__title">Analysing Your Manuscript</h2>
        {pause !== null ? (
          <p className="import-notice import-notice--warning" role="status">
            {`Paused — rate limit reached. Retrying in ${pause}s...`}
          </p>
        ) : progress ? (
          <>
            <p className="import-step__text">
              Extracting characters, locations, items, events &amp; relationships
            </p>
            <p className="import-step__text import-step__text--small">{`Section ${progress.chunk} of ${progress.totalChunks}`}</p>
          </>
        ) : (
          <p className="import-step__text">Preparing...</p>
        )}
        <div
          className="progress-bar import-progress"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(share)}
        >
          <div className="progress-bar__fill" style={{ width: `${share}%` }} />
        </div>
      </section>
      <footer className="import-footer">
        <button type="button" className="button" onClick={() => leave("save")}>
          Back
        </button>
        <button type="button" className="button" onClick={() => leave("done")}>
          Skip
        </button>
      </footer>
    </>
  );
}
