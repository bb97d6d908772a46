import { describe, expect, it } from "vitest";
import { READER_DEFAULTS, loadReaderPrefs, saveReaderPref } from "./readerPrefs";

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
    clear: () => data.clear(),
    key: () => null,
    get length() {
      return data.size;
    },
  };
}

describe("reader display settings", () => {
  it("keeps the other defaults when only the size was stored, and survives a restart", () => {
    const storage = memoryStorage({ "tolvan-reader-prefs": '{"fontSize":22}' });
    expect(loadReaderPrefs(storage)).toEqual({ ...READER_DEFAULTS, fontSize: 22 });
    saveReaderPref({ theme: "dark" }, storage);
    expect(loadReaderPrefs(storage)).toEqual({ ...READER_DEFAULTS, fontSize: 22, theme: "dark" });
  });

  it("falls back to the defaults on unreadable storage", () => {
    expect(loadReaderPrefs(memoryStorage({ "tolvan-reader-prefs": "{oops" }))).toEqual(READER_DEFAULTS);
  });
});
