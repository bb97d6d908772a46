// The editor's open book: its chapters, scenes and the scenes' texts, and the
// steps that write them back.
import type { Editor } from "@tiptap/core";
import { create } from "zustand";
import { commands, readerCommands, workspaceCommands } from "../../shell/commands";
import { useFocusStore } from "../../shell/focusStore";
import { registerProjectViewReset } from "../../shell/projectViews";
import type { ReaderNote } from "../notes/types";
import type { Book, Chapter, Scene, WorkspaceData } from "../types";
import { registerWorkspaceMirror } from "../workspaceMirrors";
import { isLockedStatus } from "./chapterDocument";
import { queueSceneForIndex } from "./indexQueue";
import { failureText } from "../../shell/failureText";

export type SceneContent = {
  sceneId: string;
  chapterId: string;
  manuscriptPath: string;
  content: string;
  dirty: boolean;
};

export type PendingTarget = { type: "scene" | "book"; id: string; searchQuery?: string };

type Loaded = {
  bookId: string;
  book: Book;
  chapters: Chapter[];
  scenes: Scene[];
  sceneContents: SceneContent[];
  activeSceneId: string | null;
  activeChapterId: string | null;
};

type EditorState = {
  bookId: string | null;
  book: Book | null;
  chapters: Chapter[];
  scenes: Scene[];
  sceneContents: SceneContent[];
  activeSceneId: string | null;
  activeChapterId: string | null;
  isLoading: boolean;
  isSaving: boolean;
  error: string | null;
  pendingTarget: PendingTarget | null;
  hasDirtyEdits: boolean;
  refreshedSceneId: string | null;

  openBook: (projectId: string, bookId: string, options?: { preserveScene?: boolean }) => Promise<void>;
  openScene: (projectId: string, sceneId: string) => Promise<void>;
  openDefault: (projectId: string) => Promise<void>;
  setActiveScene: (id: string | null) => void;
  setActiveChapter: (id: string) => void;
  loadChapter: (projectId: string, chapterId: string) => Promise<void>;
  updateChapter: (projectId: string, id: string, name: string, summary: string) => Promise<void>;
  saveFromSplit: (projectId: string, contents: Map<string, string>) => Promise<void>;
  addSceneAtPosition: (projectId: string, chapterId: string, position: number) => Promise<Scene | null>;
  splitSceneContent: (
    projectId: string,
    chapterId: string,
    position: number,
    source: Scene,
    beforeHtml: string,
    afterHtml: string,
  ) => Promise<Scene | null>;
  splitSceneAroundSelection: (
    projectId: string,
    chapterId: string,
    position: number,
    source: Scene,
    beforeHtml: string,
    selectedHtml: string,
    afterHtml: string,
  ) => Promise<Scene | null>;
  refreshSceneContent: (projectId: string, sceneId: string) => Promise<void>;
  setSceneContent: (sceneId: string, content: string) => void;
  /**
   * Puts back a scene's manuscript as a snapshot had it, after a snapshot of
   * what is there now; answers whether it was put back.
   */
  restoreSceneFromCommit: (projectId: string, sceneId: string, path: string, oid: string) => Promise<boolean>;
  dropScenes: (ids: string[]) => void;
  setPendingTarget: (target: PendingTarget | null) => void;
  clearRefreshed: () => void;
  markDirty: () => void;
  clearDirty: () => void;
  close: () => void;
  clearError: () => void;
};

const EMPTY = {
  bookId: null,
  book: null,
  chapters: [] as Chapter[],
  scenes: [] as Scene[],
  sceneContents: [] as SceneContent[],
  activeSceneId: null,
  activeChapterId: null,
  isLoading: false,
  isSaving: false,
  error: null,
  pendingTarget: null,
  hasDirtyEdits: false,
  refreshedSceneId: null,
};

let liveEditor: Editor | null = null;

/** The live editor of the page, or null. */
export function currentEditor(): Editor | null {
  return liveEditor;
}

export function setCurrentEditor(editor: Editor | null): void {
  liveEditor = editor;
}

const bySort = <T extends { sort_order: number }>(a: T, b: T) => a.sort_order - b.sort_order;

const firstBook = (data: WorkspaceData): Book | undefined => {
  const books = [...data.books].sort(bySort);
  return books.find((b) => !isLockedStatus(b.status)) ?? books[0];
};

const hasStoryData = (s: Scene) =>
  (s.character_ids && s.character_ids !== "[]") ||
  (s.item_ids && s.item_ids !== "[]") ||
  s.pov_character_id ||
  s.location_id ||
  s.event_id ||
  (s.tags && s.tags !== "[]");

export async function loadEditorBook(
  projectId: string,
  bookId: string,
  wantedSceneId: string | null,
): Promise<Loaded> {
  const data = await workspaceCommands.getWorkspaceData(projectId);
  const book = data.books.find((b) => b.id === bookId);
  if (!book) throw new Error("Book not found");
  const chapters = data.chapters.filter((c) => c.book_id === bookId).sort(bySort);
  const order = new Map(chapters.map((c, i) => [c.id, i]));
  const scenes = data.scenes
    .filter((s) => order.has(s.chapter_id))
    .sort((a, b) => order.get(a.chapter_id)! - order.get(b.chapter_id)! || a.sort_order - b.sort_order);
  let active = scenes.find((s) => s.id === wantedSceneId) ?? null;
  if (!active) {
    const regular = chapters.find((c) => c.chapter_type !== "front_matter") ?? chapters[0];
    active = scenes.find((s) => s.chapter_id === regular?.id) ?? null;
  }
  const activeChapterId = active?.chapter_id ?? chapters[0]?.id ?? null;
  // Only the chapter shown is read now; the others when the writer moves to them.
  const sceneContents = await readContents(
    projectId,
    scenes.filter((s) => s.chapter_id === activeChapterId),
  );
  return {
    bookId,
    book,
    chapters,
    scenes,
    sceneContents,
    activeSceneId: active?.id ?? null,
    activeChapterId,
  };
}

/** Reads the scenes' files; all requests go out at once and the core answers them in order. */
async function readContents(projectId: string, scenes: Scene[]): Promise<SceneContent[]> {
  return Promise.all(
    scenes.map(async (s) => ({
      sceneId: s.id,
      chapterId: s.chapter_id,
      manuscriptPath: s.manuscript_path,
      content: await commands.readManuscript(projectId, s.manuscript_path),
      dirty: false,
    })),
  );
}

/** Whether every scene of the chapter has its text in the store. */
export function isChapterLoaded(
  state: { scenes: Scene[]; sceneContents: SceneContent[] },
  chapterId: string | null,
): boolean {
  if (!chapterId) return false;
  const have = new Set(state.sceneContents.map((c) => c.sceneId));
  return state.scenes.every((s) => s.chapter_id !== chapterId || have.has(s.id));
}

export const useEditorStore = create<EditorState>()((set, get) => {
  const focus = (chapterId: string | null, sceneId: string | null) =>
    useFocusStore.getState().setFocus(get().bookId, chapterId, sceneId);

  const load = async (projectId: string, bookId: string, sceneId: string | null) => {
    set({ isLoading: true, error: null });
    try {
      const loaded = await loadEditorBook(projectId, bookId, sceneId);
      set({ ...loaded, isLoading: false, hasDirtyEdits: false });
      focus(loaded.activeChapterId, loaded.activeSceneId);
    } catch (e) {
      set({ isLoading: false, error: failureText(e) });
    }
  };

  /** Copies the source scene's notes whose anchors moved into `html` onto the new scene. */
  const migrateNotes = async (
    projectId: string,
    notes: ReaderNote[],
    target: Scene,
    html: string,
    keptHtml: string,
    logText: string,
  ): Promise<string> => {
    let out = html;
    for (const note of notes) {
      if (!out.includes(`data-note-id="${note.id}"`)) continue;
      try {
        const copy = await readerCommands.addReaderNote<ReaderNote>(
          projectId,
          target.id,
          note.note_type,
          note.color,
          note.content,
          note.anchor_text,
          note.anchor_offset,
          note.anchor_length,
        );
        out = out.split(`data-note-id="${note.id}"`).join(`data-note-id="${copy.id}"`);
        if (!keptHtml.includes(`data-note-id="${note.id}"`))
          await readerCommands.deleteReaderNote(projectId, note.id);
      } catch (e) {
        console.error(logText, e);
      }
    }
    return out;
  };

  const newSceneWithStory = async (projectId: string, chapterId: string, position: number, source: Scene) => {
    const scene = await workspaceCommands.insertSceneAt(projectId, chapterId, position);
    if (!hasStoryData(source)) return scene;
    const fields = {
      synopsis: "",
      outline_notes: "",
      pov_character_id: source.pov_character_id,
      location_id: source.location_id,
      event_id: source.event_id,
      event_position: source.event_position,
      scene_type: source.scene_type,
      character_ids: source.character_ids,
      item_ids: source.item_ids,
      tags: source.tags,
    };
    await workspaceCommands.updateScene(projectId, scene.id, fields);
    return { ...scene, ...fields };
  };

  /** Adds new scenes at `position` and after, shifting the chapter's later scenes. */
  const insertLocal = (
    chapterId: string,
    position: number,
    added: { scene: Scene; content: string }[],
    source?: Scene,
  ) => {
    const n = added.length;
    set((s) => {
      const scenes = s.scenes.map((x) => {
        if (x.chapter_id === chapterId && x.sort_order >= position)
          x = { ...x, sort_order: x.sort_order + n };
        if (source && x.id === source.id && x.synopsis.trim()) x = { ...x, synopsis_stale: true };
        return x;
      });
      for (const a of added) scenes.push(a.scene);
      const order = new Map(s.chapters.map((c, i) => [c.id, i]));
      scenes.sort(
        (a, b) => order.get(a.chapter_id)! - order.get(b.chapter_id)! || a.sort_order - b.sort_order,
      );
      const contents = [
        ...s.sceneContents,
        ...added.map((a) => ({
          sceneId: a.scene.id,
          chapterId,
          manuscriptPath: a.scene.manuscript_path,
          content: a.content,
          dirty: false,
        })),
      ];
      return { scenes, sceneContents: contents, hasDirtyEdits: false };
    });
  };

  const setContent = (sceneId: string, content: string) =>
    set((s) => ({
      sceneContents: s.sceneContents.map((c) =>
        c.sceneId === sceneId ? { ...c, content, dirty: false } : c,
      ),
    }));

  return {
    ...EMPTY,

    openBook: async (projectId, bookId, options) =>
      load(projectId, bookId, options?.preserveScene ? get().activeSceneId : null),

    openScene: async (projectId, sceneId) => {
      set({ isLoading: true, error: null });
      try {
        const data = await workspaceCommands.getWorkspaceData(projectId);
        const scene = data.scenes.find((s) => s.id === sceneId);
        if (!scene) {
          const book = firstBook(data);
          if (!book) throw new Error("No books in project");
          return await load(projectId, book.id, null);
        }
        const chapter = data.chapters.find((c) => c.id === scene.chapter_id);
        if (!chapter) throw new Error("Chapter not found");
        await load(projectId, chapter.book_id, sceneId);
      } catch (e) {
        set({ isLoading: false, error: failureText(e) });
      }
    },

    openDefault: async (projectId) => {
      set({ isLoading: true, error: null });
      try {
        const book = firstBook(await workspaceCommands.getWorkspaceData(projectId));
        if (!book) throw new Error("No books in project");
        await load(projectId, book.id, null);
      } catch (e) {
        set({ isLoading: false, error: failureText(e) });
      }
    },

    setActiveScene: (id) => {
      const scene = get().scenes.find((s) => s.id === id);
      set({ activeSceneId: id });
      focus(scene?.chapter_id ?? get().activeChapterId, id);
    },

    setActiveChapter: (id) => {
      const first = get()
        .scenes.filter((s) => s.chapter_id === id)
        .sort(bySort)[0];
      set({ activeChapterId: id, activeSceneId: first?.id ?? null });
      focus(id, first?.id ?? null);
    },

    loadChapter: async (projectId, chapterId) => {
      const state = get();
      const have = new Set(state.sceneContents.map((c) => c.sceneId));
      const bookId = state.bookId;
      const missing = state.scenes.filter((s) => s.chapter_id === chapterId && !have.has(s.id));
      if (missing.length === 0) return;
      try {
        const read = await readContents(projectId, missing);
        // A book opened meanwhile keeps its own texts.
        if (get().bookId !== bookId) return;
        set((s) => {
          const known = new Set(s.sceneContents.map((c) => c.sceneId));
          return { sceneContents: [...s.sceneContents, ...read.filter((c) => !known.has(c.sceneId))] };
        });
      } catch (e) {
        set({ error: failureText(e) });
      }
    },

    updateChapter: async (projectId, id, name, summary) => {
      await workspaceCommands.updateChapter(projectId, id, name, summary);
      set((s) => ({ chapters: s.chapters.map((c) => (c.id === id ? { ...c, name, summary } : c)) }));
    },

    saveFromSplit: async (projectId, contents) => {
      const state = get();
      const changed = state.sceneContents.filter(
        (c) => contents.has(c.sceneId) && contents.get(c.sceneId) !== c.content,
      );
      if (changed.length === 0) {
        set({ hasDirtyEdits: false });
        return;
      }
      set({ isSaving: true });
      try {
        await Promise.all(
          changed.map((c) => commands.writeManuscript(projectId, c.manuscriptPath, contents.get(c.sceneId)!)),
        );
        const statusChanges = new Map<string, Partial<Scene>>();
        for (const c of changed) {
          const scene = state.scenes.find((s) => s.id === c.sceneId);
          if (!scene) continue;
          const patch: Partial<Scene> = {};
          if (scene.status === "clean") {
            await workspaceCommands.updateSceneStatus(projectId, scene.id, "modified");
            patch.status = "modified";
          }
          if (scene.synopsis.trim() && !scene.synopsis_stale) {
            await workspaceCommands.setSynopsisStale(projectId, scene.id, true);
            patch.synopsis_stale = true;
          }
          statusChanges.set(scene.id, patch);
          queueSceneForIndex(scene.id, projectId);
        }
        set((s) => ({
          sceneContents: s.sceneContents.map((c) =>
            contents.has(c.sceneId) && changed.some((x) => x.sceneId === c.sceneId)
              ? { ...c, content: contents.get(c.sceneId)!, dirty: false }
              : c,
          ),
          scenes: s.scenes.map((x) => (statusChanges.has(x.id) ? { ...x, ...statusChanges.get(x.id) } : x)),
          isSaving: false,
          hasDirtyEdits: false,
        }));
      } catch (e) {
        set({ isSaving: false, error: failureText(e) });
      }
    },

    addSceneAtPosition: async (projectId, chapterId, position) => {
      try {
        const scene = await workspaceCommands.insertSceneAt(projectId, chapterId, position);
        insertLocal(chapterId, position, [{ scene, content: "" }]);
        return scene;
      } catch (e) {
        set({ error: failureText(e) });
        return null;
      }
    },

    splitSceneContent: async (projectId, chapterId, position, source, beforeHtml, afterHtml) => {
      try {
        const scene = await newSceneWithStory(projectId, chapterId, position, source);
        await commands.writeManuscript(projectId, source.manuscript_path, beforeHtml);
        const notes = await readerCommands.getNotesForScene<ReaderNote>(projectId, source.id).catch(() => []);
        const after = await migrateNotes(
          projectId,
          notes,
          scene,
          afterHtml,
          beforeHtml,
          "[splitSceneContent] Failed to migrate note",
        );
        await commands.writeManuscript(projectId, scene.manuscript_path, after);
        setContent(source.id, beforeHtml);
        insertLocal(chapterId, position, [{ scene, content: after }], source);
        return scene;
      } catch (e) {
        set({ error: failureText(e) });
        return null;
      }
    },

    splitSceneAroundSelection: async (
      projectId,
      chapterId,
      position,
      source,
      beforeHtml,
      selectedHtml,
      afterHtml,
    ) => {
      try {
        const first = await newSceneWithStory(projectId, chapterId, position, source);
        const second = await newSceneWithStory(projectId, chapterId, position + 1, source);
        await commands.writeManuscript(projectId, source.manuscript_path, beforeHtml);
        const notes = await readerCommands.getNotesForScene<ReaderNote>(projectId, source.id).catch(() => []);
        const log = "[splitSceneAroundSelection] Failed to migrate note";
        const selected = await migrateNotes(
          projectId,
          notes,
          first,
          selectedHtml,
          beforeHtml + afterHtml,
          log,
        );
        const after = await migrateNotes(projectId, notes, second, afterHtml, beforeHtml, log);
        await commands.writeManuscript(projectId, first.manuscript_path, selected);
        await commands.writeManuscript(projectId, second.manuscript_path, after);
        setContent(source.id, beforeHtml);
        // The second scene was inserted after the first, so it already stands one further.
        insertLocal(
          chapterId,
          position,
          [
            { scene: { ...first, sort_order: position }, content: selected },
            { scene: { ...second, sort_order: position + 1 }, content: after },
          ],
          source,
        );
        return first;
      } catch (e) {
        set({ error: failureText(e) });
        return null;
      }
    },

    refreshSceneContent: async (projectId, sceneId) => {
      const entry = get().sceneContents.find((c) => c.sceneId === sceneId);
      if (!entry) return;
      const content = await commands.readManuscript(projectId, entry.manuscriptPath);
      setContent(sceneId, content);
      set((s) => ({
        scenes: s.scenes.map((x) => (x.id === sceneId ? { ...x, status: "ai_updated" } : x)),
        refreshedSceneId: sceneId,
      }));
    },

    setSceneContent: setContent,
    restoreSceneFromCommit: async (projectId, sceneId, path, oid) => {
      await commands.commitAllChanges(projectId, "Before restoring a snapshot").catch(() => undefined);
      try {
        await commands.restoreFileFromCommit(projectId, path, oid);
        await workspaceCommands.reconcileScenes(projectId, null);
        setContent(sceneId, await commands.readManuscript(projectId, path));
        return true;
      } catch (e) {
        console.error("Restore failed:", e);
        return false;
      }
    },
    dropScenes: (ids) =>
      set((s) => ({
        scenes: s.scenes.filter((x) => !ids.includes(x.id)),
        sceneContents: s.sceneContents.filter((c) => !ids.includes(c.sceneId)),
      })),
    setPendingTarget: (pendingTarget) => set({ pendingTarget }),
    clearRefreshed: () => set({ refreshedSceneId: null }),
    // Called on every keystroke: only the first one changes the state.
    markDirty: () => {
      if (!get().hasDirtyEdits) set({ hasDirtyEdits: true });
    },
    clearDirty: () => set({ hasDirtyEdits: false }),
    close: () => set({ ...EMPTY }),
    clearError: () => set({ error: null }),
  };
});

registerWorkspaceMirror({
  patchBook: (id, patch) =>
    useEditorStore.setState((s) => (s.book?.id === id ? { book: { ...s.book, ...patch } } : {})),
  patchChapter: (id, patch) =>
    useEditorStore.setState((s) => ({
      chapters: s.chapters.map((c) => (c.id === id ? { ...c, ...patch } : c)),
    })),
  patchScene: (id, patch) =>
    useEditorStore.setState((s) => ({ scenes: s.scenes.map((x) => (x.id === id ? { ...x, ...patch } : x)) })),
  removeScenes: (ids) => useEditorStore.getState().dropScenes(ids),
  removeChapter: (id, sceneIds) => {
    useEditorStore.getState().dropScenes(sceneIds);
    useEditorStore.setState((s) => ({ chapters: s.chapters.filter((c) => c.id !== id) }));
  },
});

registerProjectViewReset(() => useEditorStore.getState().close());
