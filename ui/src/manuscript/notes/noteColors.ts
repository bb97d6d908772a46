// How reader notes look: colours, types and their margin icons.

export const NOTE_COLORS = {
  yellow: { solid: "#facc15", reader: "rgba(250, 204, 21, 0.35)", panel: "rgba(250, 204, 21, 0.2)" },
  blue: { solid: "#60a5fa", reader: "rgba(96, 165, 250, 0.35)", panel: "rgba(96, 165, 250, 0.2)" },
  red: { solid: "#f87171", reader: "rgba(248, 113, 113, 0.35)", panel: "rgba(248, 113, 113, 0.2)" },
  green: { solid: "#4ade80", reader: "rgba(74, 222, 128, 0.35)", panel: "rgba(74, 222, 128, 0.2)" },
  purple: { solid: "#a78bfa", reader: "rgba(167, 139, 250, 0.35)", panel: "rgba(167, 139, 250, 0.2)" },
} as const;

export type NoteColor = keyof typeof NOTE_COLORS;
export const COLOR_NAMES = Object.keys(NOTE_COLORS) as NoteColor[];

export function noteColor(color: string) {
  return NOTE_COLORS[color as NoteColor] ?? NOTE_COLORS.yellow;
}

export const NOTE_TYPES = ["general", "structural", "continuity", "prose", "todo"] as const;

const ICONS: Record<string, string> = { structural: "▣", continuity: "⚡", prose: "✎", todo: "☐" };

export function noteTypeIcon(type: string): string {
  return ICONS[type] ?? "●";
}

export const ORPHAN_TITLE = "Anchor text no longer found in this scene";
