// The inspector of the selected book.
import { useEffect, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { useNavigationStore } from "../../shell/navigationStore";
import { setEditorTarget } from "../editorTarget";
import type { Book } from "../types";
import { useWorkspaceStore } from "../workspaceStore";
import { projectId } from "../workspace/actions";
import { Modal } from "../workspace/Modal";
import { isLockedStatus, pageEstimate } from "../workspace/rules";
import { CoverControl } from "./CoverControl";
import { useSummaryRun, useSummaryStore } from "./summaryStore";
import { BookWriteWithAi } from "./WriteWithAi";
import { Details } from "./inspectorParts";
import { Icon } from "../../shell/Icon";

const BOOK_STATUSES: [string, string][] = [
  ["outline", "Outline"],
  ["draft", "Draft"],
  ["revision", "Revision"],
  ["final", "Final"],
  ["published", "Published"],
];

export function BookInspector({ book, baseDir }: { book: Book; baseDir: string }) {
  const run = useSummaryRun(book.id);
  const chapters = useWorkspaceStore(useShallow((s) => s.chapters.filter((c) => c.book_id === book.id)));
  const scenes = useWorkspaceStore((s) => s.scenes);
  const [fields, setFields] = useState(book);
  const [changed, setChanged] = useState(false);
  const [asking, setAsking] = useState<string | null>(null);
  useEffect(() => {
    if (!run.loading && !changed) setFields(book);
  }, [book, run.loading]);
  useEffect(() => setChanged(false), [book.id]);
  const locked = isLockedStatus(book.status);
  const ids = new Set(chapters.map((c) => c.id));
  const bookScenes = scenes.filter((s) => ids.has(s.chapter_id));
  const words = bookScenes.reduce((n, s) => n + s.word_count, 0);
  const edit = (patch: Partial<Book>) => {
    setFields({ ...fields, ...patch });
    setChanged(true);
  };
  const chooseStatus = (status: string) => {
    if (isLockedStatus(status) !== isLockedStatus(fields.status)) setAsking(status);
    else edit({ status });
  };
  const disabled = locked || run.loading;
  const label = (s: string) => BOOK_STATUSES.find(([v]) => v === s)?.[1] ?? s;
  const open = (page: string) => {
    setEditorTarget({ type: "book", id: book.id });
    useNavigationStore.getState().setPage(page);
  };
  return (
    <div className="inspector" aria-label="Book inspector">
      <header className="inspector__header">
        <h2>{book.name}</h2>
        {locked && (
          <span className="inspector__lock" title="Book is locked">
            <Icon name="lock" size={14} />
          </span>
        )}
        {changed && !run.loading && (
          <button
            type="button"
            className="button button--primary button--small"
            onClick={() => {
              setChanged(false);
              void useWorkspaceStore
                .getState()
                .updateBook(
                  projectId(),
                  book.id,
                  fields.name,
                  fields.status,
                  fields.synopsis,
                  fields.concept,
                  fields.blurb,
                );
            }}
          >
            Save
          </button>
        )}
      </header>
      {locked && <p className="banner">This book is locked ({book.status}). Change the status to edit.</p>}
      {run.loading && (
        <p className="banner">
          <span className="spinner" /> Summarising —{" "}
          {run.cancelled ? "Cancelling…" : run.progress || "please wait…"}
          {!run.cancelled && (
            <button
              type="button"
              className="icon-button"
              title="Cancel"
              aria-label="Cancel"
              onClick={() => useSummaryStore.getState().cancelBook(book.id)}
            >
              ×
            </button>
          )}
        </p>
      )}
      <Details
        rows={[
          ["Chapters", chapters.length],
          ["Scenes", bookScenes.length],
          ["Words", words.toLocaleString()],
          ["Est. Pages", pageEstimate(words)],
        ]}
      />
      <label className="field">
        <span className="field__label">Title</span>
        <input
          className="input"
          value={fields.name}
          disabled={disabled}
          onChange={(e) => edit({ name: e.target.value })}
        />
      </label>
      <label className="field">
        <span className="field__label">Status</span>
        <select
          className="input"
          value={fields.status}
          disabled={run.loading}
          onChange={(e) => chooseStatus(e.target.value)}
        >
          {BOOK_STATUSES.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field__label">Synopsis / Arc</span>
        <textarea
          className="input"
          rows={6}
          placeholder="Book summary, story arc..."
          value={fields.synopsis}
          disabled={disabled}
          onChange={(e) => edit({ synopsis: e.target.value })}
        />
      </label>
      {!locked && bookScenes.some((s) => s.word_count > 0) && <BookWriteWithAi bookId={book.id} />}
      <label className="field">
        <span className="field__label">Concept</span>
        <textarea
          className="input"
          placeholder="Core concept, themes, elevator pitch..."
          value={fields.concept}
          disabled={disabled}
          onChange={(e) => edit({ concept: e.target.value })}
        />
      </label>
      <label className="field">
        <span className="field__label">Blurb</span>
        <textarea
          className="input"
          placeholder="Back-of-the-book teaser, marketing copy..."
          value={fields.blurb}
          disabled={disabled}
          onChange={(e) => edit({ blurb: e.target.value })}
        />
      </label>
      <div className="field">
        <span className="field__label">Cover Image</span>
        <CoverControl bookId={book.id} cover={book.cover_image} baseDir={baseDir} disabled={disabled} />
      </div>
      <footer className="row">
        <button type="button" className="button" onClick={() => open("reader")}>
          Read
        </button>
        <button type="button" className="button" onClick={() => open("editor")}>
          Edit
        </button>
      </footer>
      {asking && (
        <Modal
          label={isLockedStatus(asking) ? "Lock this book?" : "Unlock this book?"}
          title={isLockedStatus(asking) ? "Lock this book?" : "Unlock this book?"}
          onCancel={() => setAsking(null)}
        >
          <p className="dialog__text">
            {isLockedStatus(asking)
              ? `Setting the status to ${label(asking)} will lock this book. All content and structure will become read-only until the status is changed back.`
              : `Changing the status to ${label(asking)} will unlock this book for editing.`}
          </p>
          <div className="dialog__buttons">
            <button type="button" className="button" onClick={() => setAsking(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="button button--primary"
              onClick={() => {
                edit({ status: asking });
                setAsking(null);
              }}
            >
              {isLockedStatus(asking) ? "Lock book" : "Unlock book"}
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}
