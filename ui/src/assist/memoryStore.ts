// The open project's memories as the Memory tab shows them. Each write shows
// at once; when the core refuses it, the list is read again from the core so
// the screen never keeps a change that was not stored.
import { create } from "zustand";
import { registerProjectViewReset } from "../shell/projectViews";
import { memoryCommands, type ProjectMemory } from "./assistCommands";

type MemoryState = {
  projectId: string | null;
  memories: ProjectMemory[];
  loading: boolean;
  load: (projectId: string) => Promise<void>;
  /** Resolves true once stored. */
  add: (projectId: string, category: string, content: string) => Promise<boolean>;
  /** Resolves true once stored. */
  update: (projectId: string, id: string, category: string, content: string) => Promise<boolean>;
  remove: (projectId: string, id: string) => Promise<void>;
  reset: () => void;
};

const EMPTY = { projectId: null, memories: [], loading: false };
let drafts = 0;

export const useMemoryStore = create<MemoryState>()((set, get) => {
  // Reads the list without the loading state, so a write's re-read does not
  // blank the list; an answer for a project no longer shown is dropped.
  const reread = async (projectId: string): Promise<boolean> => {
    try {
      const memories = await memoryCommands.list(projectId);
      if (get().projectId === projectId) set({ memories });
      return true;
    } catch (failure) {
      console.error("Failed to load memories:", failure);
      return false;
    }
  };
  // Shows `change` at once and runs `write`. A refusal re-reads the core's
  // list, or, when even that fails, puts back the list from before.
  const write = async (
    projectId: string,
    change: (list: ProjectMemory[]) => ProjectMemory[],
    write: () => Promise<unknown>,
    what: string,
  ): Promise<boolean> => {
    const before = get().memories;
    if (get().projectId === projectId) set({ memories: change(before) });
    try {
      await write();
    } catch (failure) {
      console.error(`Failed to ${what} memory:`, failure);
      if (!(await reread(projectId)) && get().projectId === projectId) set({ memories: before });
      return false;
    }
    await reread(projectId);
    return true;
  };
  return {
    ...EMPTY,
    load: async (projectId) => {
      set({ projectId, loading: true, ...(get().projectId === projectId ? {} : { memories: [] }) });
      await reread(projectId);
      if (get().projectId === projectId) set({ loading: false });
    },
    add: (projectId, category, content) => {
      // Shown first, as the core lists the newest first, until the re-read
      // brings the stored record with its id.
      const draft: ProjectMemory = {
        id: `unsaved-${++drafts}`,
        category,
        content,
        source_group_id: null,
        created_at: new Date().toISOString(),
      };
      return write(
        projectId,
        (list) => [draft, ...list],
        () => memoryCommands.add(projectId, category, content, null),
        "add",
      );
    },
    update: (projectId, id, category, content) =>
      write(
        projectId,
        (list) => list.map((m) => (m.id === id ? { ...m, category, content } : m)),
        () => memoryCommands.update(projectId, id, category, content),
        "update",
      ),
    remove: async (projectId, id) =>
      void (await write(
        projectId,
        (list) => list.filter((m) => m.id !== id),
        () => memoryCommands.delete(projectId, id),
        "delete",
      )),
    reset: () => set({ ...EMPTY }),
  };
});

registerProjectViewReset(() => useMemoryStore.getState().reset());
