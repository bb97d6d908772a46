// AI summaries written from the inspectors: one target's text, and the book-wide
// runs, whose progress is kept while the interface runs so that it survives the
// inspector closing and reopening. The texts are stored through the workspace.
import { create } from "zustand";
import { aiCommands } from "../../shell/commands";
import { projectId } from "../workspace/actions";
import { bySortOrder, isFrontMatter } from "../workspace/rules";
import { sceneFields, useWorkspaceStore } from "../workspaceStore";

export type SummaryRun = { loading: boolean; progress: string; cancelled: boolean };
const IDLE: SummaryRun = { loading: false, progress: "", cancelled: false };

/** A failure's message, or its text. */
export const message = (f: unknown) =>
  typeof f === "string" ? f : ((f as { message?: string })?.message ?? String(f));

type SummaryState = {
  runs: Record<string, SummaryRun>;
  /** The model's summary of one scene, chapter or book, as it answered. */
  summarise: (type: "scene" | "chapter" | "book", id: string) => Promise<string>;
  /**
   * One book's summary run: in cascade mode every missing scene summary (but a
   * chapter's only scene) and chapter summary first, then the book synopsis.
   * Scene and chapter failures are counted and the run goes on; the answer is
   * the text to show when the run ends, or null.
   */
  runBook: (bookId: string, all: boolean) => Promise<string | null>;
  /** The run stops at once: the request under way is ended in the core. */
  cancelBook: (bookId: string) => void;
  /** Ends every summary request of the open project under way. */
  cancelSummaries: () => void;
};

export const useSummaryStore = create<SummaryState>()((setState, getState) => {
  const patchRun = (bookId: string, patch: Partial<SummaryRun>) =>
    setState((s) => ({ runs: { ...s.runs, [bookId]: { ...(s.runs[bookId] ?? IDLE), ...patch } } }));
  const endRun = (bookId: string) =>
    setState((s) => {
      const { [bookId]: _ended, ...runs } = s.runs;
      return { runs };
    });
  return {
    runs: {},
    summarise: (type, id) => aiCommands.generateAiSummary(projectId(), type, id),
    cancelBook: (bookId) => {
      patchRun(bookId, { cancelled: true });
      getState().cancelSummaries();
    },
    cancelSummaries: () => {
      aiCommands.cancelAiSummary(projectId()).catch(() => {});
    },
    runBook: async (bookId, all) => {
      const pid = projectId();
      const store = useWorkspaceStore.getState;
      const set = (patch: Partial<SummaryRun>) => patchRun(bookId, patch);
      const cancelled = () => summaryRun(bookId).cancelled;
      let failed = 0;
      let shown: string | null = null;
      const suffix = () => (failed > 0 ? ` (${failed} failed)` : "");
      const generate = async (type: "scene" | "chapter" | "book", id: string) => {
        const text = await getState().summarise(type, id);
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
              // The request a cancel ended is no failure.
              if (cancelled()) break;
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
              if (cancelled()) break;
              console.error("Chapter summary failed:", failure);
              failed++;
            }
          }
          if (!cancelled()) set({ progress: `Book synopsis${suffix()}…` });
        }
        if (!cancelled()) {
          const text = await getState().summarise("book", bookId);
          if (text.trim() === "") return "AI returned an empty response for the book synopsis";
          const book = store().books.find((b) => b.id === bookId);
          if (book)
            await store().updateBook(pid, bookId, book.name, book.status, text, book.concept, book.blurb);
        }
        if (failed > 0)
          shown = `Completed with ${failed} failed — check your summarise model in Settings → AI`;
      } catch (failure) {
        if (!cancelled()) shown = message(failure);
      } finally {
        await store()
          .loadWorkspace(pid)
          .catch(() => {});
        endRun(bookId);
      }
      return shown;
    },
  };
});

export const summaryRun = (bookId: string): SummaryRun => useSummaryStore.getState().runs[bookId] ?? IDLE;

export const useSummaryRun = (bookId: string): SummaryRun => useSummaryStore((s) => s.runs[bookId] ?? IDLE);
