// Fonts, theme, accent and the AI-authorship marking, applied to the page
// and shared with the other windows.
import { useEffect, useRef } from "react";
import { emit, listen, listWindows, setWindowTheme, windowLabel } from "../platform";
import { usePreferencesStore } from "./preferencesStore";
import {
  ACCENT_COLORS,
  FONT_STACKS,
  THEME_BACKGROUND,
  type AccentKey,
  type FontKey,
  type Theme,
  accentOf,
  onAccent,
} from "./theme";

export const THEME_SYNC = "tolvan://theme-sync";
type ThemeSync = { theme: Theme; accentColor: AccentKey; source: string };

export function applyFonts(
  root: HTMLElement,
  p: { editorFont: FontKey; editorFontSize: number; readerFont: FontKey; readerFontSize: number },
) {
  root.style.setProperty("--editor-font-family", FONT_STACKS[p.editorFont] ?? FONT_STACKS.serif);
  root.style.setProperty("--reader-font-family", FONT_STACKS[p.readerFont] ?? FONT_STACKS.serif);
  root.style.setProperty("--editor-font-size", `${p.editorFontSize}px`);
  root.style.setProperty("--reader-font-size", `${p.readerFontSize}px`);
}

export function applyAccent(root: HTMLElement, key: string) {
  const accent = accentOf(key);
  root.style.setProperty("--on-accent", onAccent(accent.hex));
  root.style.setProperty("--accent", accent.hex);
  root.style.setProperty("--accent-hover", accent.hover);
  root.style.setProperty("--accent-rgb", accent.rgb);
  root.style.setProperty("--accent-muted", `rgba(${accent.rgb}, 0.15)`);
}

export function applyTheme(root: HTMLElement, theme: Theme) {
  root.setAttribute("data-theme", theme);
}

export function applyAiAuthorship(root: HTMLElement, show: boolean) {
  if (show) root.setAttribute("data-show-ai-authorship", "");
  else root.removeAttribute("data-show-ai-authorship");
}

async function themeEveryWindow(theme: Theme) {
  const background = THEME_BACKGROUND[theme];
  let labels: string[];
  try {
    labels = await listWindows();
  } catch {
    labels = [windowLabel()];
  }
  await Promise.all(labels.map((label) => setWindowTheme(label, theme, background).catch(() => {})));
}

/** Keeps the page's appearance in step with the preferences of every window. */
export function useAppearance(): void {
  const prefs = usePreferencesStore();
  const root = document.documentElement;
  const first = useRef({ theme: true, accent: true });

  useEffect(() => {
    applyFonts(root, prefs);
  }, [root, prefs]);

  const sync = () => {
    const { theme, accentColor } = usePreferencesStore.getState();
    emit(THEME_SYNC, { theme, accentColor, source: windowLabel() } satisfies ThemeSync);
  };

  useEffect(() => {
    applyTheme(root, prefs.theme);
    void themeEveryWindow(prefs.theme);
    if (first.current.theme) first.current.theme = false;
    else sync();
  }, [root, prefs.theme]);

  useEffect(() => {
    applyAccent(root, prefs.accentColor);
    if (first.current.accent) first.current.accent = false;
    else sync();
  }, [root, prefs.accentColor]);

  useEffect(() => {
    applyAiAuthorship(root, prefs.showAiAuthorship);
  }, [root, prefs.showAiAuthorship]);

  useEffect(
    () =>
      listen<ThemeSync>(THEME_SYNC, ({ payload }) => {
        if (!payload || payload.source === windowLabel()) return;
        const store = usePreferencesStore.getState();
        if (payload.theme !== store.theme && (payload.theme === "dark" || payload.theme === "light"))
          store.setTheme(payload.theme);
        if (payload.accentColor !== store.accentColor && payload.accentColor in ACCENT_COLORS)
          store.setAccentColor(payload.accentColor);
        void setWindowTheme(windowLabel(), payload.theme, THEME_BACKGROUND[payload.theme]).catch(() => {});
      }),
    [],
  );
}
