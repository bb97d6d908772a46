// Font stacks, window backgrounds and accent colours of the appearance preferences.

export type FontKey = "sans" | "serif" | "mono";
export type Theme = "dark" | "light";

export const FONT_STACKS: Record<FontKey, string> = {
  sans: "'Inter', -apple-system, BlinkMacSystemFont, sans-serif",
  serif: "'Literata', Georgia, 'Times New Roman', serif",
  mono: "'IBM Plex Mono', 'Fira Code', monospace",
};

export const THEME_BACKGROUND: Record<Theme, string> = { dark: "#1a1b26", light: "#ffffff" };

export type Accent = { hex: string; hover: string; rgb: string; label: string };

// Teal's triple is not the triple of its hex colour; it is kept as it has always been.
export const ACCENT_COLORS = {
  orange: { hex: "#fe8300", hover: "#fe6600", rgb: "254, 131, 0", label: "Orange" },
  purple: { hex: "#8b5cf6", hover: "#7c3aed", rgb: "139, 92, 246", label: "Purple" },
  green: { hex: "#22c55e", hover: "#16a34a", rgb: "34, 197, 94", label: "Green" },
  pink: { hex: "#ec4899", hover: "#db2777", rgb: "236, 72, 153", label: "Pink" },
  red: { hex: "#ef4444", hover: "#dc2626", rgb: "239, 68, 68", label: "Red" },
  teal: { hex: "#2dd4bf", hover: "#0d9488", rgb: "20, 184, 166", label: "Teal" },
  blue: { hex: "#3b82f6", hover: "#2563eb", rgb: "59, 130, 246", label: "Blue" },
} satisfies Record<string, Accent>;

export type AccentKey = keyof typeof ACCENT_COLORS;

export function accentOf(key: string): Accent {
  return ACCENT_COLORS[key as AccentKey] ?? ACCENT_COLORS.orange;
}

/** The relative luminance of a `#rrggbb` colour. */
export function luminance(hex: string): number {
  const n = parseInt(hex.slice(1), 16);
  const [r, g, b] = [n >> 16, (n >> 8) & 255, n & 255].map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

const INK = "#1a1b26";

/** Text on an accent fill: white or the dark ink, whichever stands out more. */
export function onAccent(hex: string): string {
  return contrast(hex, "#ffffff") >= contrast(hex, INK) ? "#ffffff" : INK;
}
