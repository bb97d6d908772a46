// The knowledge entries of the one story-bible entity on screen. Loaded when it
// is shown and whenever the project or the entity changes; an answer for an
// entity no longer shown is dropped. Failures only reach the console and the
// list stays as it was.
import { create } from "zustand";
import { canonCommands } from "../shell/commands";
import { registerProjectViewReset } from "../shell/projectViews";
import type { KnowledgeEntry } from "./timelineTypes";

type Shown = { projectId: string; entityType: string; entityId: string };

type EntityKnowledgeState = {
  shown: Shown | null;
  entries: KnowledgeEntry[];
  load: (projectId: string, entityType: string, entityId: string) => Promise<void>;
  /** Resolves true once stored; the new entry goes after the last card until the next load. */
  add: (eventId: string, content: string) => Promise<boolean>;
  update: (id: string, content: string) => Promise<boolean>;
  remove: (id: string) => Promise<void>;
  reset: () => void;
};

export const useEntityKnowledgeStore = create<EntityKnowledgeState>()((set, get) => {
  // Applies `change` only while the same entity is still shown.
  const still = (shown: Shown, change: (entries: KnowledgeEntry[]) => KnowledgeEntry[]) => {
    if (get().shown === shown) set({ entries: change(get().entries) });
  };
  return {
    shown: null,
    entries: [],
    load: async (projectId, entityType, entityId) => {
      const shown = { projectId, entityType, entityId };
      set({ shown, entries: [] });
      try {
        const list = await canonCommands.getKnowledge<KnowledgeEntry>(projectId, entityType, entityId);
        still(shown, () => list);
      } catch (e) {
        console.error("Failed to load knowledge entries:", e);
      }
    },
    add: async (eventId, content) => {
      const shown = get().shown;
      if (!shown) return false;
      try {
        const made = await canonCommands.addKnowledge<KnowledgeEntry>(
          shown.projectId,
          shown.entityType,
          shown.entityId,
          eventId,
          content,
        );
        still(shown, (list) => [...list, made]);
        return true;
      } catch (e) {
        console.error("Failed to add knowledge entry:", e);
        return false;
      }
    },
    update: async (id, content) => {
      const shown = get().shown;
      if (!shown) return false;
      try {
        await canonCommands.updateKnowledge(shown.projectId, id, content);
        still(shown, (list) => list.map((e) => (e.id === id ? { ...e, content } : e)));
        return true;
      } catch (e) {
        console.error("Failed to update knowledge entry:", e);
        return false;
      }
    },
    remove: async (id) => {
      const shown = get().shown;
      if (!shown) return;
      try {
        await canonCommands.deleteKnowledge(shown.projectId, id);
        still(shown, (list) => list.filter((e) => e.id !== id));
      } catch (e) {
        console.error("Failed to delete knowledge entry:", e);
      }
    },
    reset: () => set({ shown: null, entries: [] }),
  };
});

registerProjectViewReset(() => useEntityKnowledgeStore.getState().reset());
