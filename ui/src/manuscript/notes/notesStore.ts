// The project's book notes.
import { create } from "zustand";
import { notesCommands } from "../../shell/commands";
import { registerProjectViewReset } from "../../shell/projectViews";
import type { BookNote } from "./types";
import { failureText } from "../../shell/failureText";

type NotesState = {
  notes: BookNote[];
  isLoading: boolean;
  error: string | null;
  loadNotes: (projectId: string) => Promise<void>;
  addNote: (projectId: string, title: string) => Promise<BookNote | null>;
  updateNote: (
    projectId: string,
    id: string,
    fields: Pick<BookNote, "title" | "content" | "tags" | "pinned">,
  ) => Promise<boolean>;
  deleteNote: (projectId: string, id: string) => Promise<void>;
  reorderNotes: (projectId: string, ids: string[]) => Promise<void>;
  clearError: () => void;
  reset: () => void;
};

export const useNotesStore = create<NotesState>()((set) => {
  const reload = async (projectId: string) =>
    set({ notes: await notesCommands.getAllBookNotes<BookNote>(projectId) });
  return {
    notes: [],
    isLoading: false,
    error: null,
    loadNotes: async (projectId) => {
      set({ isLoading: true });
      try {
        await reload(projectId);
      } catch (e) {
        set({ error: failureText(e) });
      }
      set({ isLoading: false });
    },
    addNote: async (projectId, title) => {
      try {
        const note = await notesCommands.addBookNote<BookNote>(projectId, title);
        await reload(projectId);
        return note;
      } catch (e) {
        set({ error: failureText(e) });
        return null;
      }
    },
    updateNote: async (projectId, id, f) => {
      try {
        await notesCommands.updateBookNote(projectId, id, f.title, f.content, f.tags, f.pinned);
        await reload(projectId);
        return true;
      } catch (e) {
        set({ error: failureText(e) });
        return false;
      }
    },
    deleteNote: async (projectId, id) => {
      try {
        await notesCommands.deleteBookNote(projectId, id);
        await reload(projectId);
      } catch (e) {
        set({ error: failureText(e) });
      }
    },
    reorderNotes: async (projectId, ids) => {
      try {
        await notesCommands.reorderBookNotes(projectId, ids);
        await reload(projectId);
      } catch (e) {
        set({ error: failureText(e) });
      }
    },
    clearError: () => set({ error: null }),
    reset: () => set({ notes: [], isLoading: false, error: null }),
  };
});

registerProjectViewReset(() => useNotesStore.getState().reset());
