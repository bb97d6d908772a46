// An entity's knowledge entries, loaded when shown and whenever the project or
// the entity changes; the writes are the store's.
import { useEffect } from "react";
import { useEntityKnowledgeStore } from "./entityKnowledgeStore";

export function useKnowledgeEntries(projectId: string | null, entityType: string, entityId: string) {
  const entries = useEntityKnowledgeStore((s) => s.entries);

  useEffect(() => {
    if (projectId) void useEntityKnowledgeStore.getState().load(projectId, entityType, entityId);
  }, [projectId, entityType, entityId]);

  const { add, update, remove } = useEntityKnowledgeStore.getState();
  return { entries, add, update, remove };
}
