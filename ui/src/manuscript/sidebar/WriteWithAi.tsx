// AI summaries: one target, or a whole book with every missing summary.
import { useState } from "react";
import { wasCancelled } from "../../assist/chapterSummaryRun";
import { busyButton } from "../../shell/widgets/busyButton";
import { Modal } from "../workspace/Modal";
import { message, useSummaryRun, useSummaryStore } from "./summaryStore";

const EMPTY = "AI returned an empty response — check your summarise model in Settings → AI";

export function WriteWithAi({
  type,
  id,
  onText,
}: {
  type: "scene" | "chapter";
  id: string;
  onText: (text: string) => Promise<void>;
}) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      const text = await useSummaryStore.getState().summarise(type, id);
      if (text.trim() === "") setError(EMPTY);
      else await onText(text);
    } catch (failure) {
      if (!wasCancelled(failure)) setError(message(failure));
    } finally {
      setRunning(false);
    }
  };
  return (
    <span className="row">
      <button
        type="button"
        className="button button--small"
        title={error ?? undefined}
        // The focus stays here while the summary is written, for Cancel beside it or a retry.
        {...busyButton(running, () => void run())}
      >
        {running ? (
          <>
            <span className="spinner" aria-hidden="true" /> Generating...
          </>
        ) : (
          "⚡ Write with AI"
        )}
      </button>
      {running && (
        <button
          type="button"
          className="button button--small"
          onClick={() => useSummaryStore.getState().cancelSummaries()}
        >
          Cancel
        </button>
      )}
      {error && <span className="error-text">{error}</span>}
    </span>
  );
}

export function BookWriteWithAi({ bookId }: { bookId: string }) {
  const run = useSummaryRun(bookId);
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const start = (all: boolean) => {
    setOpen(false);
    setError(null);
    void useSummaryStore.getState().runBook(bookId, all).then(setError);
  };
  return (
    <>
      <span className="row">
        <button
          type="button"
          className="button button--small"
          title={error ?? undefined}
          // The dialog gives the focus back here, where it stays while the run writes.
          {...busyButton(run.loading, () => setOpen(true))}
        >
          ⚡ Write with AI
        </button>
        {error && <span className="error-text">{error}</span>}
      </span>
      {open && (
        <Modal label="Generate AI Summary" title="Generate AI Summary" onCancel={() => setOpen(false)}>
          <button
            type="button"
            className="icon-button dialog__close"
            aria-label="Close"
            onClick={() => setOpen(false)}
          >
            ×
          </button>
          <p className="dialog__text">
            Generate just the book summary, or fill in all missing summaries across the book?
          </p>
          <p className="muted">
            This will generate missing scene summaries, then chapter summaries, then the book summary.
            Existing summaries won't be overwritten.
          </p>
          <div className="dialog__buttons">
            <button type="button" className="button" onClick={() => start(false)}>
              Book Synopsis only
            </button>
            <button type="button" className="button button--primary" onClick={() => start(true)}>
              All missing summaries
            </button>
          </div>
        </Modal>
      )}
    </>
  );
}
