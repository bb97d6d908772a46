// The reader's display settings, kept in local storage.

export type ReaderPrefs = { theme: string; fontSize: number; lineSpacing: number; fontFamily: string };

export const READER_PREFS_KEY = "tolvan-reader-prefs";
export const READER_DEFAULTS: ReaderPrefs = {
  theme: "sepia",
  fontSize: 18,
  lineSpacing: 1.8,
  fontFamily: "serif",
};

export function loadReaderPrefs(
  storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage,
): ReaderPrefs {
  try {
    const stored = JSON.parse(storage?.getItem(READER_PREFS_KEY) ?? "null");
    return stored && typeof stored === "object" ? { ...READER_DEFAULTS, ...stored } : { ...READER_DEFAULTS };
  } catch {
    return { ...READER_DEFAULTS };
  }
}

export function saveReaderPref(
  change: Partial<ReaderPrefs>,
  storage: Storage | undefined = globalThis.localStorage,
): void {
  try {
    const stored = JSON.parse(storage?.getItem(READER_PREFS_KEY) ?? "null") ?? {};
    storage?.setItem(READER_PREFS_KEY, JSON.stringify({ ...stored, ...change }));
  } catch {
    // A full or missing storage keeps the settings for this session only.
  }
}

export const FONT_FAMILIES: Record<string, { label: string; css: string }> = {
  serif: { label: "Serif", css: "'Literata', Georgia, 'Times New Roman', serif" },
  "sans-serif": { label: "Sans", css: "'Inter', -apple-system, sans-serif" },
  mono: { label: "Mono", css: "'IBM Plex Mono', 'Fira Code', monospace" },
};
