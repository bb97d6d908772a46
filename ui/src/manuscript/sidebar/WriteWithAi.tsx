// AI summaries: one target, or a whole book with every missing summary.
import { useState } from "react";
import { aiCommands } from "../../shell/commands";
import { Modal } from "../workspace/Modal";
import { projectId } from "../workspace/actions";
import { bySortOrder, isFrontMatter } from "../workspace/rules";
import { sceneFields, useWorkspaceStore } from "../workspaceStore";
import { summaryRuns, useSummaryRun } from "./summaryRegistry";

const EMPTY = "AI returned an empty response — check your summarise model in Settings → AI";
const message = (f: unknown) =>
  typeof f === "string" ? f : ((f as { message?: string })?.message ?? String(f));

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
      const text = await aiCommands.generateAiSummary(projectId(), type, id);
      if (text.trim() === "") setError(EMPTY);
      else await onText(text);
    } catch (failure) {
      setError(message(failure));
    } finally {
      setRunning(false);
    }
  };
  return (
    <span className="row">
      <button
        type="button"
        className="button button--small"
        disabled={running}
        title={error ?? undefined}
        onClick={() => void run()}
      >
        {running ? (
          <>
            <span className="spinner" aria-hidden="true" /> Generating...
          </>
        ) : (
          "⚡ Write with AI"
        )}
      </button>
      {error && <span className="error-text">{error}</span>}
    </span>
  );
}

/**
 * One book's summary run: in cascade mode every missing scene summary (but a
 * chapter's only scene) and chapter summary first, then the book synopsis.
 * Scene and chapter failures are counted and the run goes on; the answer is
 * the text to show when the run ends, or null.
 */
export async function runBookSummary(bookId: string, all: boolean): Promise<string | null> {
  const pid = projectId();
  const store = useWorkspaceStore.getState;
  const set = (patch: Parameters<typeof summaryRuns.set>[1]) => summaryRuns.set(bookId, patch);
  const cancelled = () => summaryRuns.get(bookId).cancelled;
  let failed = 0;
  let shown: string | null = null;
  const suffix = () => (failed > 0 ? ` (${failed} failed)` : "");
  const generate = async (type: "scene" | "chapter" | "book", id: string) => {
    const text = await aiCommands.generateAiSummary(pid, type, id);
    if (text.trim() === "") throw new Error("Empty AI response");
    return text;
  };
  set({ loading: true, cancelled: false, progress: all ? "Starting…" : "Book synopsis…" });
  try {
    if (all) {
      const chapters = store().chaptersForBook(bookId);
      const scenes = chapters.flatMap((c) => store().scenesForChapter(c.id));
      const todo = scenes.filter(
        (s) =>
          s.word_count !== 0 &&
          s.synopsis.trim() === "" &&
          scenes.filter((x) => x.chapter_id === s.chapter_id).length > 1,
      );
      for (const [i, scene] of todo.entries()) {
        if (cancelled()) break;
        set({ progress: `Scene summaries (${i + 1}/${todo.length})${suffix()}…` });
        try {
          const text = await generate("scene", scene.id);
          if (!(await store().updateScene(pid, scene.id, { ...sceneFields(scene), synopsis: text })))
            throw new Error(store().error ?? "not stored");
        } catch (failure) {
          console.error("Scene summary failed:", failure);
          failed++;
        }
      }
      const unsummarised = chapters
        .filter((c) => !isFrontMatter(c) && c.summary.trim() === "")
        .sort(bySortOrder);
      for (const [i, chapter] of unsummarised.entries()) {
        if (cancelled()) break;
        set({ progress: `Chapter summaries (${i + 1}/${unsummarised.length})${suffix()}…` });
        try {
          const text = await generate("chapter", chapter.id);
          if (!(await store().updateChapter(pid, chapter.id, chapter.name, text)))
            throw new Error(store().error ?? "not stored");
        } catch (failure) {
          console.error("Chapter summary failed:", failure);
          failed++;
        }
      }
      if (!cancelled()) set({ progress: `Book synopsis${suffix()}…` });
    }
    if (!cancelled()) {
      const text = await aiCommands.generateAiSummary(pid, "book", bookId);
      if (text.trim() === "") return "AI returned an empty response for the book synopsis";
      const book = store().books.find((b) => b.id === bookId);
      if (book) await store().updateBook(pid, bookId, book.name, book.status, text, book.concept, book.blurb);
    }
    if (failed > 0) shown = `Completed with ${failed} failed — check your summarise model in Settings → AI`;
  } catch (failure) {
    shown = message(failure);
  } finally {
    await store()
      .loadWorkspace(pid)
      .catch(() => {});
    summaryRuns.remove(bookId);
  }
  return shown;
}

export function BookWriteWithAi({ bookId }: { bookId: string }) {
  const run = useSummaryRun(bookId);
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const start = (all: boolean) => {
    setOpen(false);
    setError(null);
    void runBookSummary(bookId, all).then(setError);
  };
  return (
    <>
      <span className="row">
        <button
          type="button"
          className="button button--small"
          disabled={run.loading}
          title={error ?? undefined}
          onClick={() => setOpen(true)}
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
