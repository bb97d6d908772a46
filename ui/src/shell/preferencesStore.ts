import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import type { AccentKey, FontKey, Theme } from "./theme";

export type Preferences = {
  editorFont: FontKey;
  editorFontSize: number;
  readerFont: FontKey;
  readerFontSize: number;
  theme: Theme;
  accentColor: AccentKey;
  hideChatPanel: boolean;
  showAiAuthorship: boolean;
};

type Setters = {
  setEditorFont: (v: FontKey) => void;
  setEditorFontSize: (v: number) => void;
  setReaderFont: (v: FontKey) => void;
  setReaderFontSize: (v: number) => void;
  setTheme: (v: Theme) => void;
  setAccentColor: (v: AccentKey) => void;
  setHideChatPanel: (v: boolean) => void;
  setShowAiAuthorship: (v: boolean) => void;
};

export const PREFERENCE_DEFAULTS: Preferences = {
  editorFont: "serif",
  editorFontSize: 17,
  readerFont: "serif",
  readerFontSize: 18,
  theme: "dark",
  accentColor: "orange",
  hideChatPanel: false,
  showAiAuthorship: false,
};

export const PREFERENCES_KEY = "tolvan-preferences";

// Stored as {"state": {...}, "version": 0}, merged over the defaults on load.
export const usePreferencesStore = create<Preferences & Setters>()(
  persist(
    (set) => ({
      ...PREFERENCE_DEFAULTS,
      setEditorFont: (editorFont) => set({ editorFont }),
      setEditorFontSize: (editorFontSize) => set({ editorFontSize }),
      setReaderFont: (readerFont) => set({ readerFont }),
      setReaderFontSize: (readerFontSize) => set({ readerFontSize }),
      setTheme: (theme) => set({ theme }),
      setAccentColor: (accentColor) => set({ accentColor }),
      setHideChatPanel: (hideChatPanel) => set({ hideChatPanel }),
      setShowAiAuthorship: (showAiAuthorship) => set({ showAiAuthorship }),
    }),
    {
      name: PREFERENCES_KEY,
      version: 0,
      storage: createJSONStorage(() => globalThis.localStorage),
      partialize: (s): Preferences => ({
        editorFont: s.editorFont,
        editorFontSize: s.editorFontSize,
        readerFont: s.readerFont,
        readerFontSize: s.readerFontSize,
        theme: s.theme,
        accentColor: s.accentColor,
        hideChatPanel: s.hideChatPanel,
        showAiAuthorship: s.showAiAuthorship,
      }),
    },
  ),
);
