import { create } from "zustand";

const KEY = "tolvan-layout";
/** Whether this build has the chat panel. */
export const CHAT_PANEL_AVAILABLE = true;
export const CHAT_WIDTH_MIN = 300;
export const CHAT_WIDTH_MAX = 640;
/**
 * The chat drawer's share of a small window's height: enough for its header,
 * a few lines and the message field, and never so much that the page above
 * loses its toolbar and a row of cards.
 */
export const DRAWER_SHARE_MIN = 0.25;
export const DRAWER_SHARE_MAX = 0.6;

type LayoutFields = {
  sceneContextOpen: boolean;
  chatPanelOpen: boolean;
  chatPanelWidth: number;
  chatDrawerShare: number;
};
/**
 * The side panel the writer opened last in this window, if any: where the
 * chat and the scene-context panel do not both fit beside the prose, the
 * other gives way to it. Not kept across restarts.
 */
export type FrontPanel = "chat" | "context" | null;
type LayoutState = LayoutFields & {
  front: FrontPanel;
  /** Counts the writer's own openings of the chat: each one takes the focus into it. */
  chatFocusAsked: number;
  /** The writer opens the chat (its button): it opens, or comes to the front, and takes the focus. */
  openChatPanel: () => void;
  /** Folds the scene-context panel opened in a small window back to its rail; it stays open where it fits. */
  foldSceneContext: () => void;
  setSceneContextOpen: (open: boolean) => void;
  toggleSceneContext: () => void;
  setChatPanelOpen: (open: boolean) => void;
  toggleChatPanel: () => void;
  setChatPanelWidth: (width: number) => void;
  setChatDrawerShare: (share: number) => void;
};

const DEFAULTS: LayoutFields = {
  sceneContextOpen: false,
  chatPanelOpen: false,
  chatPanelWidth: 360,
  chatDrawerShare: 0.4,
};

export function clampDrawerShare(share: number): number {
  if (!Number.isFinite(share)) return DEFAULTS.chatDrawerShare;
  return Math.min(DRAWER_SHARE_MAX, Math.max(DRAWER_SHARE_MIN, share));
}

export function clampChatWidth(width: number): number {
  if (!Number.isFinite(width)) return DEFAULTS.chatPanelWidth;
  return Math.min(CHAT_WIDTH_MAX, Math.max(CHAT_WIDTH_MIN, width));
}

function load(): LayoutFields {
  try {
    const raw = globalThis.localStorage?.getItem(KEY);
    if (!raw) return { ...DEFAULTS };
    const stored = JSON.parse(raw) as Partial<LayoutFields>;
    return {
      sceneContextOpen:
        typeof stored.sceneContextOpen === "boolean" ? stored.sceneContextOpen : DEFAULTS.sceneContextOpen,
      chatPanelOpen:
        typeof stored.chatPanelOpen === "boolean" ? stored.chatPanelOpen : DEFAULTS.chatPanelOpen,
      chatPanelWidth: clampChatWidth(
        typeof stored.chatPanelWidth === "number" ? stored.chatPanelWidth : DEFAULTS.chatPanelWidth,
      ),
      chatDrawerShare: clampDrawerShare(
        typeof stored.chatDrawerShare === "number" ? stored.chatDrawerShare : DEFAULTS.chatDrawerShare,
      ),
    };
  } catch {
    return { ...DEFAULTS };
  }
}

function save({ sceneContextOpen, chatPanelOpen, chatPanelWidth, chatDrawerShare }: LayoutFields): void {
  try {
    globalThis.localStorage?.setItem(
      KEY,
      JSON.stringify({ sceneContextOpen, chatPanelOpen, chatPanelWidth, chatDrawerShare }),
    );
  } catch {
    // Storage full or refused: the layout still works for this session.
  }
}

export const useLayoutStore = create<LayoutState>()((set, get) => {
  const change = (patch: Partial<LayoutFields & { front: FrontPanel }>) => {
    set(patch);
    save(get());
  };
  return {
    ...load(),
    front: null,
    chatFocusAsked: 0,
    openChatPanel: () => {
      get().setChatPanelOpen(true);
      set((s) => ({ chatFocusAsked: s.chatFocusAsked + 1 }));
    },
    foldSceneContext: () => {
      if (get().front === "context") set({ front: null });
    },
    setSceneContextOpen: (sceneContextOpen) =>
      change(sceneContextOpen ? { sceneContextOpen, front: "context" } : { sceneContextOpen }),
    toggleSceneContext: () => get().setSceneContextOpen(!get().sceneContextOpen),
    setChatPanelOpen: (chatPanelOpen) =>
      change(chatPanelOpen ? { chatPanelOpen, front: "chat" } : { chatPanelOpen }),
    toggleChatPanel: () => get().setChatPanelOpen(!get().chatPanelOpen),
    setChatPanelWidth: (width) => change({ chatPanelWidth: clampChatWidth(width) }),
    setChatDrawerShare: (share) => change({ chatDrawerShare: clampDrawerShare(share) }),
  };
});
