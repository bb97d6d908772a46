// An entity's knowledge entries, loaded when shown and whenever the project or
// the entity changes. Failures only reach the console; the list stays as it was.
import { useEffect, useState } from "react";
import { canonCommands } from "../shell/commands";
import type { KnowledgeEntry } from "./timelineTypes";

export function useKnowledgeEntries(projectId: string | null, entityType: string, entityId: string) {
  const [entries, setEntries] = useState<KnowledgeEntry[]>([]);

  useEffect(() => {
    if (!projectId) return;
    let live = true;
    setEntries([]);
    canonCommands.getKnowledge<KnowledgeEntry>(projectId, entityType, entityId).then(
      (list) => live && setEntries(list),
      (e) => console.error("Failed to load knowledge entries:", e),
    );
    return () => {
      live = false;
    };
  }, [projectId, entityType, entityId]);

  /** Resolves true once stored; the new entry goes after the last card until the next load. */
  const add = async (eventId: string, content: string): Promise<boolean> => {
    if (!projectId) return false;
    try {
      const made = await canonCommands.addKnowledge<KnowledgeEntry>(
        projectId,
        entityType,
        entityId,
        eventId,
        content,
      );
      setEntries((list) => [...list, made]);
      return true;
    } catch (e) {
      console.error("Failed to add knowledge entry:", e);
      return false;
    }
  };

  const update = async (id: string, content: string): Promise<boolean> => {
    if (!projectId) return false;
    try {
      await canonCommands.updateKnowledge(projectId, id, content);
      setEntries((list) => list.map((e) => (e.id === id ? { ...e, content } : e)));
      return true;
    } catch (e) {
      console.error("Failed to update knowledge entry:", e);
      return false;
    }
  };

  const remove = async (id: string): Promise<void> => {
    if (!projectId) return;
    try {
      await canonCommands.deleteKnowledge(projectId, id);
      setEntries((list) => list.filter((e) => e.id !== id));
    } catch (e) {
      console.error("Failed to delete knowledge entry:", e);
    }
  };

  return { entries, add, update, remove };
}
