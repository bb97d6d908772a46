// The knowledge matrix of one timeline: the characters pinned to it and what
// each character knows at its events. Each write shows at once; when the core
// refuses it, the matrix is read again from the core, or, when even that
// fails, put back as it was, so the screen never keeps a change not stored.
import { create } from "zustand";
import { canonCommands, timelineCommands } from "../../shell/commands";
import { registerProjectViewReset } from "../../shell/projectViews";
import type { KnowledgeEntry, TimelineEntity } from "./types";

type Matrix = { pinned: TimelineEntity[]; knowledge: KnowledgeEntry[] };

type KnowledgeMatrixState = Matrix & {
  timelineId: string | null;
  load: (projectId: string, timelineId: string) => Promise<void>;
  /** Stores a cell's text: an empty text deletes the entry, a cell without one gets one. */
  saveCell: (
    projectId: string,
    cell: { characterId: string; eventId: string; entryId: string | null },
    text: string,
  ) => Promise<void>;
  deleteEntry: (projectId: string, entryId: string) => Promise<void>;
  pinCharacter: (projectId: string, characterId: string) => Promise<void>;
  unpinCharacter: (projectId: string, characterId: string) => Promise<void>;
  /** `ids` are the rows in their new order; the pinned ones take their places in it. */
  reorderCharacters: (projectId: string, ids: string[]) => Promise<void>;
  reset: () => void;
};

const EMPTY = { timelineId: null, pinned: [], knowledge: [] };
let drafts = 0;

export const useKnowledgeMatrixStore = create<KnowledgeMatrixState>()((set, get) => {
  // An answer for a timeline no longer shown is dropped.
  const reread = async (projectId: string, timelineId: string): Promise<boolean> => {
    try {
      const [pinned, knowledge] = await Promise.all([
        timelineCommands.getTimelineEntities<TimelineEntity>(projectId, timelineId, "character"),
        timelineCommands.getKnowledgeForTimeline<KnowledgeEntry>(projectId, timelineId),
      ]);
      if (get().timelineId === timelineId) set({ pinned, knowledge });
      return true;
    } catch {
      return false;
    }
  };
  // Shows `change` at once, runs `write`, then reads the matrix again.
  const write = async (
    projectId: string,
    change: (matrix: Matrix) => Partial<Matrix>,
    write: (timelineId: string) => Promise<unknown>,
  ): Promise<void> => {
    const { timelineId, pinned, knowledge } = get();
    if (!timelineId) return;
    set(change({ pinned, knowledge }));
    let stored = true;
    try {
      await write(timelineId);
    } catch {
      stored = false;
    }
    if (!(await reread(projectId, timelineId)) && !stored && get().timelineId === timelineId)
      set({ pinned, knowledge });
  };
  const withoutEntry = (id: string) => (m: Matrix) => ({ knowledge: m.knowledge.filter((k) => k.id !== id) });
  return {
    ...EMPTY,
    load: async (projectId, timelineId) => {
      if (get().timelineId !== timelineId) set({ ...EMPTY, timelineId });
      // A failed read leaves the matrix showing what it had.
      await reread(projectId, timelineId);
    },
    saveCell: async (projectId, { characterId, eventId, entryId }, text) => {
      if (entryId && text.trim() === "")
        return write(projectId, withoutEntry(entryId), () =>
          canonCommands.deleteKnowledge(projectId, entryId),
        );
      if (entryId)
        return write(
          projectId,
          (m) => ({ knowledge: m.knowledge.map((k) => (k.id === entryId ? { ...k, content: text } : k)) }),
          () => canonCommands.updateKnowledge(projectId, entryId, text),
        );
      if (text.trim() === "") return;
      return write(
        projectId,
        (m) => ({
          knowledge: [
            ...m.knowledge,
            {
              id: `unsaved-${++drafts}`,
              entity_type: "character",
              entity_id: characterId,
              event_id: eventId,
              event_name: null,
              timeline_id: get().timelineId,
              timeline_name: null,
              content: text,
            },
          ],
        }),
        () => canonCommands.addKnowledge(projectId, "character", characterId, eventId, text),
      );
    },
    deleteEntry: (projectId, entryId) =>
      write(projectId, withoutEntry(entryId), () => canonCommands.deleteKnowledge(projectId, entryId)),
    pinCharacter: (projectId, characterId) =>
      write(
        projectId,
        (m) => ({
          pinned: [
            ...m.pinned,
            {
              timeline_id: get().timelineId ?? "",
              entity_type: "character",
              entity_id: characterId,
              sort_order: Math.max(-1, ...m.pinned.map((p) => p.sort_order)) + 1,
            },
          ],
        }),
        (timelineId) => timelineCommands.addTimelineEntity(projectId, timelineId, "character", characterId),
      ),
    unpinCharacter: (projectId, characterId) =>
      write(
        projectId,
        (m) => ({ pinned: m.pinned.filter((p) => p.entity_id !== characterId) }),
        (timelineId) =>
          timelineCommands.removeTimelineEntity(projectId, timelineId, "character", characterId),
      ),
    reorderCharacters: (projectId, ids) =>
      write(
        projectId,
        (m) => ({ pinned: m.pinned.map((p) => ({ ...p, sort_order: ids.indexOf(p.entity_id) })) }),
        (timelineId) => timelineCommands.reorderTimelineEntities(projectId, timelineId, "character", ids),
      ),
    reset: () => set({ ...EMPTY }),
  };
});

registerProjectViewReset(() => useKnowledgeMatrixStore.getState().reset());
