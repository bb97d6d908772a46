// The open project's manuscript structure, the workspace selection and view
// settings, and the AI's pending outline preview. Changes show at once and
// are put right from the core after a failure.
import { create } from "zustand";
import { commands, workspaceCommands } from "../shell/commands";
import { registerProjectViewReset } from "../shell/projectViews";
import { useProjectStore } from "../store/projectStore";
import type { Book, Chapter, OutlinePreview, Scene, SceneFields, WorkspaceData } from "./types";
import { eachMirror } from "./workspaceMirrors";

export type SelectionItem = { type: "book" | "chapter" | "scene"; id: string };
export type ViewMode = "board" | "grid";
export type MergeChoices = {
  povCharacterId?: string | null;
  locationId?: string | null;
  eventId?: string | null;
  sceneType?: string;
};

const VIEW_MODE_KEY = "workspace-view-mode";
const CARDS_EXPANDED_KEY = "workspace-board-cards-expanded";

function readViewSettings(): { viewMode: ViewMode; boardCardsExpanded: boolean } {
  let mode: string | null = null;
  let expanded: string | null = null;
  try {
    mode = globalThis.localStorage?.getItem(VIEW_MODE_KEY) ?? null;
    expanded = globalThis.localStorage?.getItem(CARDS_EXPANDED_KEY) ?? null;
  } catch {
    // Unreadable storage: the defaults.
  }
  return { viewMode: mode === "grid" ? "grid" : "board", boardCardsExpanded: expanded === "true" };
}

function writeSetting(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // The setting lasts for this session only.
  }
}

/** A failure as text, as it came, without reading the error object's fields. */
function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  try {
    return JSON.stringify(failure);
  } catch {
    return String(failure);
  }
}

function parseIdList(text: string): string[] {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

/** The fields of a scene that `update_scene` writes. */
export const sceneFields = (sc: Scene): SceneFields => ({
  synopsis: sc.synopsis,
  outline_notes: sc.outline_notes,
  pov_character_id: sc.pov_character_id,
  location_id: sc.location_id,
  event_id: sc.event_id,
  event_position: sc.event_position,
  scene_type: sc.scene_type,
  character_ids: sc.character_ids,
  item_ids: sc.item_ids,
  tags: sc.tags,
});

const sameItem = (a: SelectionItem, b: SelectionItem) => a.type === b.type && a.id === b.id;
const bySortOrder = <T extends { sort_order: number }>(a: T, b: T) => a.sort_order - b.sort_order;

type Lists = { books: Book[]; chapters: Chapter[]; scenes: Scene[] };

type WorkspaceState = Lists & {
  selection: SelectionItem | null;
  multiSelect: SelectionItem[];
  isLoading: boolean;
  error: string | null;
  viewMode: ViewMode;
  boardCardsExpanded: boolean;
  outlinePreview: OutlinePreview | null;
  isOutlinePreviewActive: boolean;

  loadWorkspace: (projectId: string) => Promise<void>;
  addBook: (projectId: string) => Promise<void>;
  addChapter: (projectId: string, bookId: string) => Promise<void>;
  addScene: (projectId: string, chapterId: string) => Promise<void>;
  insertBookAt: (projectId: string, name: string, position: number) => Promise<void>;
  insertChapterAt: (projectId: string, bookId: string, name: string, position: number) => Promise<void>;
  insertSceneAt: (projectId: string, chapterId: string, position: number) => Promise<void>;
  duplicateBook: (projectId: string, sourceId: string) => Promise<void>;
  duplicateChapter: (projectId: string, sourceId: string) => Promise<void>;
  duplicateScene: (projectId: string, sourceId: string) => Promise<void>;
  deleteBook: (projectId: string, id: string) => Promise<void>;
  deleteChapter: (projectId: string, id: string, bookId: string) => Promise<void>;
  deleteScene: (projectId: string, id: string, chapterId: string) => Promise<void>;
  updateBook: (
    projectId: string,
    id: string,
    name: string,
    status: string,
    synopsis: string,
    concept: string,
    blurb: string,
  ) => Promise<boolean>;
  /** Each update answers whether the core took it. */
  updateChapter: (projectId: string, id: string, name: string, summary: string) => Promise<boolean>;
  updateSceneStatus: (projectId: string, id: string, status: string) => Promise<void>;
  updateScene: (projectId: string, id: string, fields: SceneFields) => Promise<boolean>;
  setSynopsisStale: (projectId: string, id: string, stale: boolean) => Promise<void>;
  updateScenesStatus: (projectId: string, ids: string[], status: string) => Promise<void>;
  updateScenesType: (projectId: string, ids: string[], sceneType: string) => Promise<void>;
  /** The cover actions pass a failure on, for the cover control to show. */
  setBookCover: (projectId: string, bookId: string, sourcePath: string) => Promise<void>;
  removeBookCover: (projectId: string, bookId: string) => Promise<void>;
  reorderBooks: (projectId: string, bookIds: string[]) => Promise<void>;
  reorderChapters: (projectId: string, chapterIds: string[]) => Promise<void>;
  reorderScenes: (projectId: string, sceneIds: string[]) => Promise<void>;
  moveScene: (projectId: string, sceneId: string, targetChapterId: string, position: number) => Promise<void>;
  mergeScenes: (projectId: string, sceneIds: string[], choices?: MergeChoices) => Promise<void>;
  applyOutlinePreview: (projectId: string) => Promise<void>;
  setOutlinePreview: (preview: OutlinePreview | null) => void;
  dismissOutlinePreview: () => void;
  select: (item: SelectionItem | null) => void;
  toggleMultiSelect: (item: SelectionItem) => void;
  clearMultiSelect: () => void;
  setViewMode: (mode: ViewMode) => void;
  setBoardCardsExpanded: (expanded: boolean) => void;
  clearError: () => void;
  reset: () => void;

  chaptersForBook: (bookId: string) => Chapter[];
  scenesForChapter: (chapterId: string) => Scene[];
  selectedBook: () => Book | null;
  selectedChapter: () => Chapter | null;
  selectedScene: () => Scene | null;
  isBookLockedById: (bookId: string) => boolean;
  bookForChapter: (chapterId: string) => Book | null;
  bookForScene: (sceneId: string) => Book | null;
};

const initialState = () => ({
  books: [] as Book[],
  chapters: [] as Chapter[],
  scenes: [] as Scene[],
  selection: null,
  multiSelect: [] as SelectionItem[],
  isLoading: false,
  error: null,
  outlinePreview: null,
  isOutlinePreviewActive: false,
  ...readViewSettings(),
});

type OutlineDecision = (projectId: string, status: "accepted" | "dismissed") => void;
const outlineDecisionListeners = new Set<OutlineDecision>();

/** Told when the writer applies or dismisses an outline preview on the board. */
export function onOutlineDecision(listener: OutlineDecision): () => void {
  outlineDecisionListeners.add(listener);
  return () => outlineDecisionListeners.delete(listener);
}

export const useWorkspaceStore = create<WorkspaceState>()((set, get) => {
  // Every change of the project's data is saved into the project file later.
  const changed = () => useProjectStore.getState().scheduleArchiveSave();
  const fail = (failure: unknown) => set({ error: failureText(failure) });
  // For the actions whose optimistic change must be put right from the core.
  const failAndReload = async (projectId: string, failure: unknown) => {
    fail(failure);
    await get().loadWorkspace(projectId);
  };
  const append = (rows: Partial<Lists>) =>
    set((s) => ({
      books: rows.books ? [...s.books, ...rows.books] : s.books,
      chapters: rows.chapters ? [...s.chapters, ...rows.chapters] : s.chapters,
      scenes: rows.scenes ? [...s.scenes, ...rows.scenes] : s.scenes,
    }));
  const patchScene = (id: string, patch: Partial<Scene>) => patchScenes([id], patch);
  const patchScenes = (ids: string[], patch: Partial<Scene>) => {
    const wanted = new Set(ids);
    set((s) => ({ scenes: s.scenes.map((sc) => (wanted.has(sc.id) ? { ...sc, ...patch } : sc)) }));
    for (const id of ids) eachMirror((m) => m.patchScene?.(id, patch));
  };
  const patchBook = (id: string, patch: Partial<Book>) => {
    set((s) => ({ books: s.books.map((b) => (b.id === id ? { ...b, ...patch } : b)) }));
    eachMirror((m) => m.patchBook?.(id, patch));
  };
  const withoutItem = (item: SelectionItem) => (s: WorkspaceState) => ({
    selection: s.selection && sameItem(s.selection, item) ? null : s.selection,
    multiSelect: s.multiSelect.filter((m) => !sameItem(m, item)),
  });

  return {
    ...initialState(),

    loadWorkspace: async (projectId) => {
      // A store that already shows books keeps showing them while it reloads.
      const first = get().books.length === 0;
      if (first) set({ isLoading: true, error: null });
      try {
        const data: WorkspaceData = await workspaceCommands.getWorkspaceData(projectId);
        set({ books: data.books, chapters: data.chapters, scenes: data.scenes, isLoading: false });
      } catch (failure) {
        set({ error: failureText(failure), isLoading: false });
      }
    },

    addBook: async (projectId) => {
      try {
        const made = await workspaceCommands.addBook(projectId, `Book ${get().books.length + 1}`);
        append({ books: [made.book], chapters: made.chapters, scenes: made.scenes });
        changed();
      } catch (failure) {
        fail(failure);
      }
    },

    addChapter: async (projectId, bookId) => {
      try {
        const made = await workspaceCommands.addChapter(projectId, bookId, "");
        append({ chapters: [made.chapter], scenes: [made.scene] });
        changed();
      } catch (failure) {
        fail(failure);
      }
    },

    addScene: async (projectId, chapterId) => {
      try {
        append({ scenes: [await workspaceCommands.addScene(projectId, chapterId)] });
        changed();
      } catch (failure) {
        fail(failure);
      }
    },

    insertBookAt: async (projectId, name, position) => {
      try {
        const made = await workspaceCommands.insertBookAt(projectId, name, position);
        set((s) => ({
          books: s.books.map((b) => (b.sort_order >= position ? { ...b, sort_order: b.sort_order + 1 } : b)),
        }));
        append({ books: [made.book], chapters: made.chapters, scenes: made.scenes });
        changed();
      } catch (failure) {
        fail(failure);
      }
    },

    insertChapterAt: async (projectId, bookId, name, position) => {
      try {
        const made = await workspaceCommands.insertChapterAt(projectId, bookId, name, position);
        set((s) => ({
          chapters: s.chapters.map((c) =>
            c.book_id === bookId && c.sort_order >= position ? { ...c, sort_order: c.sort_order + 1 } : c,
          ),
        }));
        append({ chapters: [made.chapter], scenes: [made.scene] });
        changed();
      } catch (failure) {
        fail(failure);
      }
    },

    insertSceneAt: async (projectId, chapterId, position) => {
      try {
        const scene = await workspaceCommands.insertSceneAt(projectId, chapterId, position);
        set((s) => ({
          scenes: s.scenes.map((sc) =>
            sc.chapter_id === chapterId && sc.sort_order >= position
              ? { ...sc, sort_order: sc.sort_order + 1 }
              : sc,
          ),
        }));
        append({ scenes: [scene] });
        changed();
      } catch (failure) {
        fail(failure);
      }
    },

    duplicateBook: async (projectId, sourceId) => {
      try {
        const made = await workspaceCommands.duplicateBook(projectId, sourceId);
        const source = get().books.find((b) => b.id === sourceId);
        if (source)
          set((s) => ({
            books: s.books.map((b) =>
              b.sort_order > source.sort_order ? { ...b, sort_order: b.sort_order + 1 } : b,
            ),
          }));
        append({ books: [made.book], chapters: made.chapters, scenes: made.scenes });
        changed();
      } catch (failure) {
        fail(failure);
      }
    },

    duplicateChapter: async (projectId, sourceId) => {
      try {
        const made = await workspaceCommands.duplicateChapter(projectId, sourceId);
        const source = get().chapters.find((c) => c.id === sourceId);
        if (source)
          set((s) => ({
            chapters: s.chapters.map((c) =>
              c.book_id === source.book_id && c.sort_order > source.sort_order
                ? { ...c, sort_order: c.sort_order + 1 }
                : c,
            ),
          }));
        append({ chapters: [made.chapter], scenes: [made.scene] });
        changed();
      } catch (failure) {
        fail(failure);
      }
    },

    duplicateScene: async (projectId, sourceId) => {
      try {
        append({ scenes: [await workspaceCommands.duplicateScene(projectId, sourceId)] });
        changed();
      } catch (failure) {
        fail(failure);
      }
    },

    deleteBook: async (projectId, id) => {
      try {
        await workspaceCommands.deleteBook(projectId, id);
      } catch (failure) {
        fail(failure);
        return;
      }
      changed();
      set(withoutItem({ type: "book", id }));
      await get().loadWorkspace(projectId);
    },

    deleteChapter: async (projectId, id, bookId) => {
      try {
        await workspaceCommands.deleteChapter(projectId, id, bookId);
      } catch (failure) {
        fail(failure);
        return;
      }
      const sceneIds = get()
        .scenes.filter((sc) => sc.chapter_id === id)
        .map((sc) => sc.id);
      set((s) => ({
        chapters: s.chapters.filter((c) => c.id !== id),
        scenes: s.scenes.filter((sc) => sc.chapter_id !== id),
        ...withoutItem({ type: "chapter", id })(s),
      }));
      eachMirror((m) => m.removeChapter?.(id, sceneIds));
      changed();
    },

    deleteScene: async (projectId, id, chapterId) => {
      try {
        await workspaceCommands.deleteScene(projectId, id, chapterId);
      } catch (failure) {
        fail(failure);
        return;
      }
      set((s) => ({ scenes: s.scenes.filter((sc) => sc.id !== id) }));
      eachMirror((m) => m.removeScenes?.([id]));
      changed();
    },

    updateBook: async (projectId, id, name, status, synopsis, concept, blurb) => {
      const before = get().books.find((b) => b.id === id);
      patchBook(id, { name, status, synopsis, concept, blurb });
      try {
        await workspaceCommands.updateBook(projectId, id, name, status, synopsis, concept, blurb);
      } catch (failure) {
        await failAndReload(projectId, failure);
        return false;
      }
      changed();
      if (before && before.status !== status)
        await useProjectStore.getState().createSnapshot(`Status changed to ${status}`);
      return true;
    },

    updateChapter: async (projectId, id, name, summary) => {
      const patch = { name, summary };
      set((s) => ({ chapters: s.chapters.map((c) => (c.id === id ? { ...c, ...patch } : c)) }));
      eachMirror((m) => m.patchChapter?.(id, patch));
      try {
        await workspaceCommands.updateChapter(projectId, id, name, summary);
        changed();
        return true;
      } catch (failure) {
        await failAndReload(projectId, failure);
        return false;
      }
    },

    updateSceneStatus: async (projectId, id, status) => {
      patchScene(id, status === "clean" ? { status, synopsis_stale: false } : { status });
      try {
        await workspaceCommands.updateSceneStatus(projectId, id, status);
        changed();
      } catch (failure) {
        await failAndReload(projectId, failure);
      }
    },

    updateScene: async (projectId, id, fields) => {
      patchScene(id, fields.synopsis.trim() !== "" ? { ...fields, synopsis_stale: false } : { ...fields });
      try {
        await workspaceCommands.updateScene(projectId, id, fields);
        changed();
        return true;
      } catch (failure) {
        await failAndReload(projectId, failure);
        return false;
      }
    },

    setSynopsisStale: async (projectId, id, stale) => {
      patchScene(id, { synopsis_stale: stale });
      try {
        await workspaceCommands.setSynopsisStale(projectId, id, stale);
        changed();
      } catch (failure) {
        await failAndReload(projectId, failure);
      }
    },

    updateScenesStatus: async (projectId, ids, status) => {
      patchScenes(ids, { status });
      try {
        await Promise.all(ids.map((id) => workspaceCommands.updateSceneStatus(projectId, id, status)));
        changed();
      } catch (failure) {
        await failAndReload(projectId, failure);
      }
    },

    updateScenesType: async (projectId, ids, sceneType) => {
      const wanted = new Set(ids);
      const scenes = get().scenes.filter((sc) => wanted.has(sc.id));
      patchScenes(ids, { scene_type: sceneType });
      try {
        await Promise.all(
          scenes.map((sc) =>
            workspaceCommands.updateScene(projectId, sc.id, { ...sceneFields(sc), scene_type: sceneType }),
          ),
        );
        changed();
      } catch (failure) {
        await failAndReload(projectId, failure);
      }
    },

    setBookCover: async (projectId, bookId, sourcePath) => {
      patchBook(bookId, {
        cover_image: await workspaceCommands.uploadBookCover(projectId, bookId, sourcePath),
      });
      changed();
    },

    removeBookCover: async (projectId, bookId) => {
      await workspaceCommands.deleteBookCover(projectId, bookId);
      patchBook(bookId, { cover_image: "" });
      changed();
    },

    reorderBooks: async (projectId, bookIds) => {
      try {
        await workspaceCommands.reorderBooks(projectId, bookIds);
        changed();
      } catch (failure) {
        fail(failure);
        return;
      }
      await get().loadWorkspace(projectId);
    },

    reorderChapters: async (projectId, chapterIds) => {
      const before = get().chapters;
      const index = new Map(chapterIds.map((id, i) => [id, i]));
      set((s) => ({
        chapters: s.chapters.map((c) => (index.has(c.id) ? { ...c, sort_order: index.get(c.id)! } : c)),
      }));
      try {
        await workspaceCommands.reorderChapters(projectId, chapterIds);
        changed();
      } catch (failure) {
        // No reload here: the lists go back to how they were before the call.
        set({ chapters: before, error: failureText(failure) });
      }
    },

    reorderScenes: async (projectId, sceneIds) => {
      const index = new Map(sceneIds.map((id, i) => [id, i]));
      set((s) => ({
        scenes: s.scenes.map((sc) => (index.has(sc.id) ? { ...sc, sort_order: index.get(sc.id)! } : sc)),
      }));
      try {
        await workspaceCommands.reorderScenes(projectId, sceneIds);
        changed();
      } catch (failure) {
        await failAndReload(projectId, failure);
      }
    },

    moveScene: async (projectId, sceneId, targetChapterId, position) => {
      set((s) => {
        const others = s.scenes
          .filter((sc) => sc.chapter_id === targetChapterId && sc.id !== sceneId)
          .sort(bySortOrder);
        const order = new Map(others.map((sc, i) => [sc.id, i >= position ? i + 1 : i]));
        return {
          scenes: s.scenes.map((sc) => {
            if (sc.id === sceneId) return { ...sc, chapter_id: targetChapterId, sort_order: position };
            const at = order.get(sc.id);
            return at === undefined ? sc : { ...sc, sort_order: at };
          }),
        };
      });
      try {
        await workspaceCommands.moveScene(projectId, sceneId, targetChapterId, position);
        changed();
      } catch (failure) {
        await failAndReload(projectId, failure);
      }
    },

    mergeScenes: async (projectId, sceneIds, choices = {}) => {
      if (sceneIds.length < 2) return;
      const wanted = new Set(sceneIds);
      const found = get()
        .scenes.filter((sc) => wanted.has(sc.id))
        .sort(bySortOrder);
      if (found.length < 2) return;
      const [first, ...rest] = found as [Scene, ...Scene[]];
      try {
        const texts: string[] = [];
        for (const scene of found) {
          if (!scene.manuscript_path) continue;
          try {
            const text = await commands.readManuscript(projectId, scene.manuscript_path);
            if (text.trim() !== "") texts.push(text);
          } catch {
            // An unreadable manuscript is left out of the merged text.
          }
        }
        if (first.manuscript_path)
          await commands.writeManuscript(projectId, first.manuscript_path, texts.join("\n"));

        const union = (pick: (s: Scene) => string) => {
          const seen: string[] = [];
          for (const scene of found)
            for (const id of parseIdList(pick(scene))) if (!seen.includes(id)) seen.push(id);
          return JSON.stringify(seen);
        };
        const synopsis = found
          .map((sc) => sc.synopsis.trim())
          .filter((t) => t !== "")
          .join(" | ");
        await workspaceCommands.updateScene(projectId, first.id, {
          synopsis,
          outline_notes: first.outline_notes,
          event_position: first.event_position,
          pov_character_id:
            choices.povCharacterId !== undefined ? choices.povCharacterId : first.pov_character_id,
          location_id: choices.locationId !== undefined ? choices.locationId : first.location_id,
          event_id: choices.eventId !== undefined ? choices.eventId : first.event_id,
          scene_type: choices.sceneType ?? first.scene_type,
          character_ids: union((s) => s.character_ids),
          item_ids: union((s) => s.item_ids),
          tags: union((s) => s.tags),
        });
        if (synopsis !== "")
          void workspaceCommands.setSynopsisStale(projectId, first.id, true).catch(() => {});
        for (const scene of rest) await workspaceCommands.deleteScene(projectId, scene.id, first.chapter_id);
        eachMirror((m) => m.removeScenes?.(rest.map((s) => s.id)));
        changed();
        await get().loadWorkspace(projectId);
      } catch (failure) {
        await failAndReload(projectId, failure);
      }
    },

    applyOutlinePreview: async (projectId) => {
      const preview = get().outlinePreview;
      if (!preview) return;
      try {
        const result = await workspaceCommands.applyOutlinePreview(
          projectId,
          preview.book_id,
          preview.operations,
        );
        set({
          books: result.workspace.books,
          chapters: result.workspace.chapters,
          scenes: result.workspace.scenes,
          outlinePreview: null,
          isOutlinePreviewActive: false,
        });
        changed();
        for (const listener of outlineDecisionListeners) listener(projectId, "accepted");
      } catch (failure) {
        fail(failure);
      }
    },

    setOutlinePreview: (outlinePreview) =>
      set({ outlinePreview, isOutlinePreviewActive: outlinePreview !== null }),
    dismissOutlinePreview: () => {
      const had = get().outlinePreview !== null;
      set({ outlinePreview: null, isOutlinePreviewActive: false });
      const projectId = useProjectStore.getState().activeProject?.project_id;
      if (had && projectId) for (const listener of outlineDecisionListeners) listener(projectId, "dismissed");
    },

    select: (item) => set({ selection: item, multiSelect: item ? [item] : [] }),
    toggleMultiSelect: (item) =>
      set((s) => {
        if (s.multiSelect.some((m) => sameItem(m, item))) {
          const multiSelect = s.multiSelect.filter((m) => !sameItem(m, item));
          return { multiSelect, selection: multiSelect[multiSelect.length - 1] ?? null };
        }
        return { multiSelect: [...s.multiSelect, item], selection: item };
      }),
    clearMultiSelect: () => set({ multiSelect: [], selection: null }),

    setViewMode: (viewMode) => {
      writeSetting(VIEW_MODE_KEY, viewMode);
      set({ viewMode });
    },
    setBoardCardsExpanded: (boardCardsExpanded) => {
      writeSetting(CARDS_EXPANDED_KEY, String(boardCardsExpanded));
      set({ boardCardsExpanded });
    },
    clearError: () => set({ error: null }),
    reset: () => set(initialState()),

    chaptersForBook: (bookId) =>
      get()
        .chapters.filter((c) => c.book_id === bookId)
        .sort(bySortOrder),
    scenesForChapter: (chapterId) =>
      get()
        .scenes.filter((sc) => sc.chapter_id === chapterId)
        .sort(bySortOrder),
    selectedBook: () => {
      const sel = get().selection;
      return sel?.type === "book" ? (get().books.find((b) => b.id === sel.id) ?? null) : null;
    },
    selectedChapter: () => {
      const sel = get().selection;
      return sel?.type === "chapter" ? (get().chapters.find((c) => c.id === sel.id) ?? null) : null;
    },
    selectedScene: () => {
      const sel = get().selection;
      return sel?.type === "scene" ? (get().scenes.find((sc) => sc.id === sel.id) ?? null) : null;
    },
    isBookLockedById: (bookId) => {
      const status = get().books.find((b) => b.id === bookId)?.status;
      return status === "final" || status === "published";
    },
    bookForChapter: (chapterId) => {
      const chapter = get().chapters.find((c) => c.id === chapterId);
      return chapter ? (get().books.find((b) => b.id === chapter.book_id) ?? null) : null;
    },
    bookForScene: (sceneId) => {
      const scene = get().scenes.find((sc) => sc.id === sceneId);
      return scene ? get().bookForChapter(scene.chapter_id) : null;
    },
  };
});

registerProjectViewReset(() => useWorkspaceStore.getState().reset());
