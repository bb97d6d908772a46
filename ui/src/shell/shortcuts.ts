// Key combinations as each platform writes them: glyphs on a Mac, the words
// Ctrl, Shift and Alt everywhere else.
export const IS_MAC = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);

const MAC_GLYPHS: Record<string, string> = { Mod: "⌘", Shift: "⇧", Alt: "⌥", Enter: "↵" };

/** "Mod+Shift+Enter" gives "⌘⇧↵" on a Mac and "Ctrl+Shift+Enter" elsewhere. */
export function shortcutText(keys: string, mac = IS_MAC): string {
  const parts = keys.split("+");
  if (mac) return parts.map((p) => MAC_GLYPHS[p] ?? p).join("");
  return parts.map((p) => (p === "Mod" ? "Ctrl" : p)).join("+");
}

/** Scene actions of the editor. Splitting keeps clear of Save As (Mod+Shift+S). */
export const SPLIT_SCENE_KEYS = "Mod+Alt+S";
export const APPEND_SCENE_KEYS = "Mod+Shift+Enter";
