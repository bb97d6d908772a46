import { useState } from "react";
import type { Scene } from "../types";
import { type MergeChoices, useWorkspaceStore } from "../workspaceStore";
import { projectId } from "./actions";
import { useCanonNames } from "./canonNames";
import { type ConflictField, mergeConflicts } from "./mergeConflicts";
import { Modal } from "./Modal";

const NONE = "__none__";

export function MergeDialog({ scenes, onCancel }: { scenes: Scene[]; onCancel: () => void }) {
  const conflicts = mergeConflicts(scenes);
  const canon = useCanonNames();
  const [chosen, setChosen] = useState<Partial<Record<ConflictField, string>>>(() =>
    Object.fromEntries(conflicts.map((c) => [c.field, c.values[0]!.value])),
  );
  const nameOf = (field: ConflictField, value: string) => {
    if (field === "pov_character_id") return canon.characterName(value) ?? value;
    if (field === "location_id") return canon.locationName(value) ?? value;
    if (field === "event_id") return canon.events.find((e) => e.id === value)?.name ?? value;
    return value.charAt(0).toUpperCase() + value.slice(1);
  };
  const merge = async () => {
    const first = scenes[0]!;
    const pick = (field: ConflictField) => {
      if (!(field in chosen)) return first[field];
      const v = chosen[field]!;
      return v === NONE ? null : v;
    };
    const choices: MergeChoices = {
      povCharacterId: pick("pov_character_id"),
      locationId: pick("location_id"),
      eventId: pick("event_id"),
      sceneType: pick("scene_type") ?? "none",
    };
    onCancel();
    const store = useWorkspaceStore.getState();
    await store.mergeScenes(
      projectId(),
      scenes.map((s) => s.id),
      choices,
    );
    useWorkspaceStore.getState().clearMultiSelect();
  };
  return (
    <Modal label="Merge conflicts" title={`Merge ${scenes.length} Scenes`} onCancel={onCancel}>
      <p className="dialog__text">
        {conflicts.length === 0
          ? "Manuscripts will be combined in order. Synopses will be concatenated. Characters, items, and tags will be merged."
          : "Some fields have different values across the selected scenes. Choose which value to keep for each:"}
      </p>
      {conflicts.map((c) => (
        <fieldset key={c.field} className="merge-field">
          <legend>{c.label}</legend>
          {[...c.values, { value: NONE, source: 0 }].map((v) => (
            <label key={v.value} className="merge-field__choice">
              <input
                type="radio"
                name={c.field}
                checked={chosen[c.field] === v.value}
                onChange={() => setChosen({ ...chosen, [c.field]: v.value })}
              />
              {v.value === NONE ? "None" : `${nameOf(c.field, v.value)} (Scene ${v.source})`}
            </label>
          ))}
        </fieldset>
      ))}
      <div className="dialog__buttons">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="button button--primary" onClick={() => void merge()}>
          Merge
        </button>
      </div>
    </Modal>
  );
}
