// State of the open workspace page that no other view needs: the active book,
// chapters collapsed by "Focus on this chapter", the open menu and dialogs.
import { create } from "zustand";
import type { SelectionItem } from "../workspaceStore";

export type MenuEntry = { label: string; action: () => void; disabled?: boolean } | "separator";
export type ContextMenuState = { x: number; y: number; items: MenuEntry[] } | null;

export type Dialog =
  | { kind: "delete"; item: SelectionItem; title: string; message: string }
  | { kind: "bulk-chapters"; ids: { id: string; bookId: string }[] }
  | { kind: "bulk-scenes"; ids: { id: string; chapterId: string }[] }
  | { kind: "add-chapters"; bookId: string }
  | { kind: "move-scene"; sceneId: string }
  | { kind: "merge"; sceneIds: string[] };

type PageState = {
  activeBookId: string | null;
  collapsed: Set<string>;
  menu: ContextMenuState;
  dialog: Dialog | null;
  searchOpen: boolean;
  setActiveBook: (id: string | null) => void;
  setCollapsed: (ids: Set<string>) => void;
  expand: (id: string) => void;
  openMenu: (menu: ContextMenuState) => void;
  openDialog: (dialog: Dialog | null) => void;
  setSearchOpen: (open: boolean) => void;
  reset: () => void;
};

const initial = () => ({
  activeBookId: null,
  collapsed: new Set<string>(),
  menu: null,
  dialog: null,
  searchOpen: false,
});

export const useWorkspacePage = create<PageState>()((set) => ({
  ...initial(),
  setActiveBook: (activeBookId) => set({ activeBookId }),
  setCollapsed: (collapsed) => set({ collapsed }),
  expand: (id) =>
    set((s) => {
      const collapsed = new Set(s.collapsed);
      collapsed.delete(id);
      return { collapsed };
    }),
  openMenu: (menu) => set({ menu }),
  openDialog: (dialog) => set({ dialog, menu: null }),
  setSearchOpen: (searchOpen) => set({ searchOpen }),
  reset: () => set(initial()),
}));
