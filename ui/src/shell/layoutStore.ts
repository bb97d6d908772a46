import { create } from "zustand";

const KEY = "tolvan-layout";
/** Whether this build has the chat panel. */
export const CHAT_PANEL_AVAILABLE = true;
export const CHAT_WIDTH_MIN = 300;
export const CHAT_WIDTH_MAX = 640;

type LayoutFields = { sceneContextOpen: boolean; chatPanelOpen: boolean; chatPanelWidth: number };
type LayoutState = LayoutFields & {
  setSceneContextOpen: (open: boolean) => void;
  toggleSceneContext: () => void;
  setChatPanelOpen: (open: boolean) => void;
  toggleChatPanel: () => void;
  setChatPanelWidth: (width: number) => void;
};

const DEFAULTS: LayoutFields = { sceneContextOpen: false, chatPanelOpen: false, chatPanelWidth: 360 };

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
    };
  } catch {
    return { ...DEFAULTS };
  }
}

function save({ sceneContextOpen, chatPanelOpen, chatPanelWidth }: LayoutFields): void {
  try {
    globalThis.localStorage?.setItem(
      KEY,
      JSON.stringify({ sceneContextOpen, chatPanelOpen, chatPanelWidth }),
    );
  } catch {
    // Storage full or refused: the layout still works for this session.
  }
}

export const useLayoutStore = create<LayoutState>()((set, get) => {
  const change = (patch: Partial<LayoutFields>) => {
    set(patch);
    save(get());
  };
  return {
    ...load(),
    setSceneContextOpen: (sceneContextOpen) => change({ sceneContextOpen }),
    toggleSceneContext: () => change({ sceneContextOpen: !get().sceneContextOpen }),
    setChatPanelOpen: (chatPanelOpen) => change({ chatPanelOpen }),
    toggleChatPanel: () => change({ chatPanelOpen: !get().chatPanelOpen }),
    setChatPanelWidth: (width) => change({ chatPanelWidth: clampChatWidth(width) }),
  };
});
