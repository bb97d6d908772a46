// The fields on which scenes about to be merged disagree, with the values in
// scene order and the place of the first scene holding each.
import type { Scene } from "../types";

export type ConflictField = "pov_character_id" | "location_id" | "event_id" | "scene_type";
export type Conflict = { field: ConflictField; label: string; values: { value: string; source: number }[] };

const FIELDS: [ConflictField, string][] = [
  ["pov_character_id", "POV Character"],
  ["location_id", "Location"],
  ["event_id", "Timeline Event"],
  ["scene_type", "Scene Type"],
];

export function mergeConflicts(scenes: Scene[]): Conflict[] {
  const conflicts: Conflict[] = [];
  for (const [field, label] of FIELDS) {
    const values: { value: string; source: number }[] = [];
    scenes.forEach((scene, i) => {
      const value = scene[field];
      if (value === null || value === "" || (field === "scene_type" && value === "none")) return;
      if (!values.some((v) => v.value === value)) values.push({ value, source: i + 1 });
    });
    if (values.length > 1) conflicts.push({ field, label, values });
  }
  return conflicts;
}
