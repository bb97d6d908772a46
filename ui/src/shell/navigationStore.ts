import { create } from "zustand";
import { useFocusStore } from "./focusStore";

export type Page =
  | "welcome"
  | "workspace"
  | "timeline"
  | "characters"
  | "relationships"
  | "locations"
  | "items"
  | "worldbuilding"
  | "editor"
  | "reader"
  | "booknotes"
  | "history"
  | "settings";

export type PendingAction = "new-workspace" | "new-from-template" | "new-from-ai-chat";

/** Pages next to which the chat panel is shown. */
export const CHAT_PAGES: ReadonlySet<string> = new Set([
  "workspace",
  "timeline",
  "editor",
  "characters",
  "locations",
  "items",
  "worldbuilding",
  "booknotes",
  "relationships",
]);

type NavigationState = {
  currentPage: string;
  pendingAction: PendingAction | null;
  pendingSettingsTab: string | null;
  pendingNavTarget: string | null;
  sidebarOpen: boolean;
  showSetupWizard: boolean;
  showWalkthrough: boolean;
  /** The guided tour is on screen: what it opens behind its popovers is not seen. */
  walkthroughRunning: boolean;
  setPage: (page: string) => void;
  forceSetPage: (page: string) => void;
  clearPendingNav: () => void;
  setPendingAction: (action: PendingAction | null) => void;
  setPendingSettingsTab: (tab: string | null) => void;
  toggleSidebar: () => void;
  setSidebarOpen: (open: boolean) => void;
  setShowSetupWizard: (show: boolean) => void;
  setShowWalkthrough: (show: boolean) => void;
  setWalkthroughRunning: (running: boolean) => void;
};

// One slot, outside the store: the last view to set it wins, and it clears it when it goes away.
let dirtyGuard: (() => boolean) | null = null;

export function setDirtyGuard(guard: (() => boolean) | null): void {
  dirtyGuard = guard;
}

export const useNavigationStore = create<NavigationState>()((set) => {
  const go = (page: string) => {
    set({ currentPage: page, pendingNavTarget: null });
    useFocusStore.getState().setActivePage(page);
  };
  return {
    currentPage: "welcome",
    pendingAction: null,
    pendingSettingsTab: null,
    pendingNavTarget: null,
    sidebarOpen: true,
    showSetupWizard: false,
    showWalkthrough: false,
    walkthroughRunning: false,
    setPage: (page) => {
      if (dirtyGuard?.()) set({ pendingNavTarget: page });
      else go(page);
    },
    forceSetPage: go,
    clearPendingNav: () => set({ pendingNavTarget: null }),
    setPendingAction: (pendingAction) => set({ pendingAction }),
    setPendingSettingsTab: (pendingSettingsTab) => set({ pendingSettingsTab }),
    toggleSidebar: () => set((s) => ({ sidebarOpen: !s.sidebarOpen })),
    setSidebarOpen: (sidebarOpen) => set({ sidebarOpen }),
    setShowSetupWizard: (showSetupWizard) => set({ showSetupWizard }),
    setShowWalkthrough: (showWalkthrough) => set({ showWalkthrough }),
    setWalkthroughRunning: (walkthroughRunning) => set({ walkthroughRunning }),
  };
});
