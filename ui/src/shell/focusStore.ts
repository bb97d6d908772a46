import { create } from "zustand";

// What the user is looking at, for the chat.
type FocusState = {
  bookId: string | null;
  chapterId: string | null;
  sceneId: string | null;
  activePage: string;
  setFocus: (bookId: string | null, chapterId?: string | null, sceneId?: string | null) => void;
  setActivePage: (page: string) => void;
};

export const useFocusStore = create<FocusState>()((set) => ({
  bookId: null,
  chapterId: null,
  sceneId: null,
  activePage: "welcome",
  setFocus: (bookId, chapterId, sceneId) =>
    set({
      bookId,
      ...(chapterId !== undefined ? { chapterId } : {}),
      ...(sceneId !== undefined ? { sceneId } : {}),
    }),
  setActivePage: (activePage) => set({ activePage }),
}));
