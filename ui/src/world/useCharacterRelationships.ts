// One character's relationships, read and changed straight through the core:
// loaded when shown and whenever the project or the character changes, and
// reloaded after every change. Failures only reach the console and leave the
// list as it was.
import { useCallback, useEffect, useRef, useState } from "react";
import { canonCommands } from "../shell/commands";
import type { Relationship } from "./types";

export type Direction = "mutual" | "outgoing" | "incoming";

/** How a relationship reads from this character's side. */
export const directionFrom = (rel: Relationship, characterId: string): Direction =>
  rel.bidirectional ? "mutual" : rel.character_a_id === characterId ? "outgoing" : "incoming";

export function useCharacterRelationships(projectId: string | null, characterId: string) {
  const [relationships, setRelationships] = useState<Relationship[]>([]);
  // Answers for a character no longer shown must not land in the list.
  const current = useRef({ projectId, characterId });
  current.current = { projectId, characterId };

  const reload = useCallback(async () => {
    if (!projectId) return;
    try {
      const list = await canonCommands.getRelationshipsForCharacter<Relationship>(projectId, characterId);
      const now = current.current;
      if (now.projectId === projectId && now.characterId === characterId) setRelationships(list);
    } catch (e) {
      console.error("Failed to load relationships:", e);
    }
  }, [projectId, characterId]);

  useEffect(() => {
    setRelationships([]);
    void reload();
  }, [reload]);

  /** Runs one change; reloads and resolves true when it was stored. */
  const change = async (failure: string, body: (projectId: string) => Promise<unknown>) => {
    if (!projectId) return false;
    try {
      await body(projectId);
    } catch (e) {
      console.error(failure, e);
      return false;
    }
    await reload();
    return true;
  };

  const add = (otherId: string, type: string, label: string) =>
    change("Failed to add relationship:", (p) =>
      canonCommands.addRelationship(p, characterId, otherId, type, label),
    );

  const update = (rel: Relationship, type: string, label: string) =>
    change("Failed to update relationship:", (p) =>
      canonCommands.updateRelationship(p, rel.id, type, label, rel.bidirectional),
    );

  /** One step of ⟷ → ⟶ → ⟵ → ⟷, as seen from this character. */
  const cycleDirection = (rel: Relationship) =>
    change("Failed to cycle direction:", async (p) => {
      switch (directionFrom(rel, characterId)) {
        case "mutual":
          // One-way always starts at this character, so it must be a first.
          if (rel.character_b_id === characterId) await canonCommands.swapRelationshipDirection(p, rel.id);
          return canonCommands.updateRelationship(p, rel.id, rel.type, rel.label, false);
        case "outgoing":
          return canonCommands.swapRelationshipDirection(p, rel.id);
        case "incoming":
          return canonCommands.updateRelationship(p, rel.id, rel.type, rel.label, true);
      }
    });

  const remove = async (id: string) => {
    if (!projectId) return false;
    try {
      await canonCommands.deleteRelationship(projectId, id);
    } catch (e) {
      console.error("Failed to delete relationship:", e);
      return false;
    }
    setRelationships((list) => list.filter((r) => r.id !== id));
    return true;
  };

  return { relationships, add, update, cycleDirection, remove };
}
