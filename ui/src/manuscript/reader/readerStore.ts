// The book open in the reader, its notes and the reader's display settings.
import { create } from "zustand";
import { commands, readerCommands, workspaceCommands } from "../../shell/commands";
import { useFocusStore } from "../../shell/focusStore";
import { registerProjectViewReset } from "../../shell/projectViews";
import { useEditorStore } from "../editor/editorStore";
import { insertNoteAnchor, removeNoteAnchor } from "../notes/noteAnchors";
import type { ReaderNote } from "../notes/types";
import type { Book, Chapter, Scene } from "../types";
import { loadReaderPrefs, saveReaderPref, type ReaderPrefs } from "./readerPrefs";
import { failureText } from "../../shell/failureText";

export type ReaderSceneContent = { sceneId: string; chapterId: string; content: string };

type Loaded = {
  book: Book;
  chapters: Chapter[];
  scenes: Scene[];
  sceneContents: ReaderSceneContent[];
  notes: ReaderNote[];
};

type ReaderState = ReaderPrefs & {
  loadedProjectId: string | null;
  bookId: string | null;
  book: Book | null;
  chapters: Chapter[];
  scenes: Scene[];
  sceneContents: ReaderSceneContent[];
  notes: ReaderNote[];
  isLoading: boolean;
  error: string | null;
  currentSceneIndex: number;
  scrollPosition: number;
  tocOpen: boolean;
  openBook: (projectId: string, bookId: string) => Promise<void>;
  openAtScene: (projectId: string, sceneId: string) => Promise<void>;
  refreshContent: (projectId: string) => Promise<void>;
  close: () => void;
  setCurrentSceneIndex: (index: number) => void;
  /** Reads the page at `index` and the next one when they are not read yet. */
  loadPages: (projectId: string, index: number) => Promise<void>;
  setScrollPosition: (y: number) => void;
  setTocOpen: (open: boolean) => void;
  setTheme: (theme: string) => void;
  setFontSize: (size: number) => void;
  setLineSpacing: (spacing: number) => void;
  setFontFamily: (family: string) => void;
  addNote: (
    projectId: string,
    sceneId: string,
    type: string,
    color: string,
    content: string,
    anchorText: string,
    offset: number,
    length: number,
  ) => Promise<ReaderNote | null>;
  updateNote: (projectId: string, id: string, content: string, type: string, color: string) => Promise<void>;
  deleteNote: (projectId: string, id: string) => Promise<void>;
};

/** Loads a book with the page at `at` (an index, or the page of a scene id) and the next one read. */
export async function loadReaderBook(
  projectId: string,
  bookId: string,
  at: number | string = 0,
): Promise<Loaded & { index: number }> {
  const data = await workspaceCommands.getWorkspaceData(projectId);
  const book = data.books.find((b) => b.id === bookId);
  if (!book) throw new Error("Book not found");
  const chapters = data.chapters
    .filter((c) => c.book_id === bookId)
    .sort((a, b) => a.sort_order - b.sort_order);
  const scenes = chapters.flatMap((c) =>
    data.scenes.filter((s) => s.chapter_id === c.id).sort((a, b) => a.sort_order - b.sort_order),
  );
  const index =
    typeof at === "number"
      ? Math.min(at, Math.max(0, scenes.length - 1))
      : Math.max(
          0,
          scenes.findIndex((s) => s.id === at),
        );
  const notes = await readerCommands.getNotesForBook<ReaderNote>(projectId, bookId);
  const sceneContents = await readPages(projectId, pagesAround(scenes, index), notes);
  return { book, chapters, scenes, sceneContents, notes, index };
}

/** The page shown and the next one: the reader reads a book page by page. */
function pagesAround(scenes: Scene[], index: number): Scene[] {
  return scenes.slice(Math.max(0, index), Math.max(0, index) + 2);
}

/**
 * Reads the scenes' files (all requests at once, answered in order) and gives
 * back anchors lost from a file where their text still stands.
 */
async function readPages(
  projectId: string,
  scenes: Scene[],
  notes: ReaderNote[],
): Promise<ReaderSceneContent[]> {
  const contents: ReaderSceneContent[] = await Promise.all(
    scenes.map(async (s) => ({
      sceneId: s.id,
      chapterId: s.chapter_id,
      content: await commands.readManuscript(projectId, s.manuscript_path),
    })),
  );
  const rewrites: Promise<unknown>[] = [];
  for (const note of notes) {
    const entry = contents.find((c) => c.sceneId === note.scene_id);
    if (!note.anchor_text || !entry?.content || entry.content.includes(`data-note-id="${note.id}"`)) continue;
    const repaired = insertNoteAnchor(entry.content, note.anchor_text, note.id);
    if (repaired === entry.content) continue;
    entry.content = repaired;
    const scene = scenes.find((s) => s.id === note.scene_id)!;
    rewrites.push(
      commands.writeManuscript(projectId, scene.manuscript_path, repaired).catch(() => undefined),
    );
  }
  await Promise.all(rewrites);
  return contents;
}

export const useReaderStore = create<ReaderState>()((set, get) => {
  const tellFocus = (index: number) => {
    const scene = get().scenes[index];
    useFocusStore.getState().setFocus(get().bookId, scene?.chapter_id ?? null, scene?.id ?? null);
  };

  const load = async (projectId: string, bookId: string, sceneId: string | null) => {
    set({ isLoading: true, error: null });
    try {
      const { index, ...loaded } = await loadReaderBook(projectId, bookId, sceneId ?? 0);
      set({
        ...loaded,
        bookId,
        loadedProjectId: projectId,
        isLoading: false,
        currentSceneIndex: index,
        scrollPosition: 0,
      });
      tellFocus(get().currentSceneIndex);
    } catch (e) {
      set({ isLoading: false, error: failureText(e) });
    }
  };

  /** Writes a scene's new HTML and hands it to both the reader and the editor. */
  const storeContent = async (projectId: string, sceneId: string, html: string) => {
    const scene = get().scenes.find((s) => s.id === sceneId);
    if (!scene) return;
    await commands.writeManuscript(projectId, scene.manuscript_path, html);
    set((s) => ({
      sceneContents: s.sceneContents.map((c) => (c.sceneId === sceneId ? { ...c, content: html } : c)),
    }));
    useEditorStore.getState().setSceneContent(sceneId, html);
  };

  return {
    ...loadReaderPrefs(),
    loadedProjectId: null,
    bookId: null,
    book: null,
    chapters: [],
    scenes: [],
    sceneContents: [],
    notes: [],
    isLoading: false,
    error: null,
    currentSceneIndex: 0,
    scrollPosition: 0,
    tocOpen: false,

    openBook: (projectId, bookId) => load(projectId, bookId, null),

    openAtScene: async (projectId, sceneId) => {
      set({ isLoading: true, error: null });
      try {
        const data = await workspaceCommands.getWorkspaceData(projectId);
        const scene = data.scenes.find((s) => s.id === sceneId);
        if (!scene) throw new Error("Scene not found");
        const chapter = data.chapters.find((c) => c.id === scene.chapter_id);
        if (!chapter) throw new Error("Chapter not found");
        await load(projectId, chapter.book_id, sceneId);
      } catch (e) {
        set({ isLoading: false, error: failureText(e) });
      }
    },

    refreshContent: async (projectId) => {
      const { bookId, currentSceneIndex } = get();
      if (!bookId) return;
      try {
        const { index, ...loaded } = await loadReaderBook(projectId, bookId, currentSceneIndex);
        set({ ...loaded, currentSceneIndex: index });
      } catch {
        // The pages shown stay as they were.
      }
    },

    close: () =>
      set({
        loadedProjectId: null,
        bookId: null,
        book: null,
        chapters: [],
        scenes: [],
        sceneContents: [],
        notes: [],
        currentSceneIndex: 0,
        error: null,
      }),

    setCurrentSceneIndex: (index) => {
      set({ currentSceneIndex: index, scrollPosition: 0 });
      tellFocus(index);
      const projectId = get().loadedProjectId;
      if (projectId) void get().loadPages(projectId, index);
    },

    loadPages: async (projectId, index) => {
      const { scenes, sceneContents, notes, bookId } = get();
      const have = new Set(sceneContents.map((c) => c.sceneId));
      const missing = pagesAround(scenes, index).filter((s) => !have.has(s.id));
      if (missing.length === 0) return;
      try {
        const read = await readPages(projectId, missing, notes);
        if (get().bookId !== bookId) return;
        set((s) => {
          const known = new Set(s.sceneContents.map((c) => c.sceneId));
          return { sceneContents: [...s.sceneContents, ...read.filter((c) => !known.has(c.sceneId))] };
        });
      } catch (e) {
        set({ error: failureText(e) });
      }
    },
    setScrollPosition: (scrollPosition) => set({ scrollPosition }),
    setTocOpen: (tocOpen) => set({ tocOpen }),
    setTheme: (theme) => {
      set({ theme });
      saveReaderPref({ theme });
    },
    setFontSize: (fontSize) => {
      set({ fontSize });
      saveReaderPref({ fontSize });
    },
    setLineSpacing: (lineSpacing) => {
      set({ lineSpacing });
      saveReaderPref({ lineSpacing });
    },
    setFontFamily: (fontFamily) => {
      set({ fontFamily });
      saveReaderPref({ fontFamily });
    },

    addNote: async (projectId, sceneId, type, color, content, anchorText, offset, length) => {
      try {
        const note = await readerCommands.addReaderNote<ReaderNote>(
          projectId,
          sceneId,
          type,
          color,
          content,
          anchorText,
          offset,
          length,
        );
        const current = get().sceneContents.find((c) => c.sceneId === sceneId)?.content ?? "";
        if (current) {
          const anchored = insertNoteAnchor(current, anchorText, note.id, color);
          if (anchored !== current) await storeContent(projectId, sceneId, anchored);
        }
        set((s) => ({ notes: [...s.notes, note] }));
        return note;
      } catch (e) {
        console.error("[reader] addNote FAILED:", e);
        set({ error: failureText(e) });
        return null;
      }
    },

    updateNote: async (projectId, id, content, type, color) => {
      try {
        await readerCommands.updateReaderNote(projectId, id, content, type, color);
        set((s) => ({
          notes: s.notes.map((n) => (n.id === id ? { ...n, content, note_type: type, color } : n)),
        }));
      } catch (e) {
        set({ error: failureText(e) });
      }
    },

    deleteNote: async (projectId, id) => {
      try {
        const note = get().notes.find((n) => n.id === id);
        const current = get().sceneContents.find((c) => c.sceneId === note?.scene_id)?.content ?? "";
        if (note && current.includes(`data-note-id="${id}"`))
          await storeContent(projectId, note.scene_id, removeNoteAnchor(current, id));
        await readerCommands.deleteReaderNote(projectId, id);
        set((s) => ({ notes: s.notes.filter((n) => n.id !== id) }));
      } catch (e) {
        set({ error: failureText(e) });
      }
    },
  };
});

registerProjectViewReset(() => useReaderStore.getState().close());
