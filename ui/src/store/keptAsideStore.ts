// Work kept aside because a project file lacked it: the list, the entry the
// writer is looking at with each kept scene beside the current text, and the
// ways back (restore a scene, add a row back). Only the writer deletes it.
import { create } from "zustand";
import { useEditorStore } from "../manuscript/editor/editorStore";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { commands } from "../shell/commands";
import { projectErrorSentence } from "./projectErrors";
import { useProjectStore } from "./projectStore";
import type { KeptAside, KeptField, KeptRow, KeptRowFields, KeptSceneText } from "./types";

export type KeptView = {
  entry: KeptAside;
  /** Each kept scene with the open project's text of it; null while they load. */
  scenes: KeptSceneText[] | null;
  /** The project open in this window is the entry's: restoring is possible. */
  projectOpen: boolean;
  restored: string[];
  addedBack: string[];
  /** The rows opened field by field, by `rowKey`; null while one loads. */
  rowFields: Record<string, KeptRowFields | null>;
  /** What last went wrong in the entry, as a sentence. */
  failure: string | null;
};

type KeptAsideState = {
  entries: KeptAside[];
  viewing: KeptView | null;
  /** A sentence about one entry of the list (its folder could not be shown, …). */
  told: { folder: string; text: string } | null;
  load: () => Promise<void>;
  /** Opens the entry kept in `folder`, loading the list first when it does not know it. */
  view: (folder: string) => Promise<void>;
  close: () => void;
  restoreScene: (path: string) => Promise<void>;
  addBack: (row: KeptRow) => Promise<void>;
  /** Opens a row held otherwise in the project field by field, or closes it. */
  compareRow: (row: KeptRow) => Promise<void>;
  /** Writes one field's kept value into the project's row. */
  takeKeptValue: (row: KeptRow, field: KeptField) => Promise<void>;
  remove: (folder: string) => Promise<void>;
  openFolder: (folder: string) => Promise<void>;
};

export const rowKey = (row: Pick<KeptRow, "kind" | "id">) => `${row.kind}:${row.id}`;

/** The table a row is asked for by: its own where the core names it, else its kind. */
const tableOf = (row: KeptRow) => row.table ?? row.kind;

/** What of an entry is already back in the project: scene paths, and rows added back whole. */
function restoredOf(entry: KeptAside): Pick<KeptView, "restored" | "addedBack"> {
  const records = entry.restored ?? [];
  const paths = records.flatMap((r) => (r.path ? [r.path] : []));
  const ids = new Set(records.flatMap((r) => (r.id && !r.field ? [r.id] : [])));
  return { restored: paths, addedBack: entry.rows.filter((row) => ids.has(row.id)).map(rowKey) };
}

/** The id of the window's project when it is the entry's, else undefined. */
function openProjectOf(entry: KeptAside): string | undefined {
  const id = useProjectStore.getState().activeProject?.project_id;
  return id && id === entry.project_id ? id : undefined;
}

// The views that show the project read it again: a restored scene may be new
// to the board, and the editor may be showing the one that changed.
async function refreshViews(projectId: string): Promise<void> {
  await useWorkspaceStore.getState().loadWorkspace(projectId);
  const editor = useEditorStore.getState();
  if (editor.bookId) await editor.openBook(projectId, editor.bookId, { preserveScene: true });
}

export const useKeptAsideStore = create<KeptAsideState>()((set, get) => {
  const updateView = (folder: string, change: (view: KeptView) => Partial<KeptView>) => {
    const view = get().viewing;
    if (view && view.entry.folder === folder) set({ viewing: { ...view, ...change(view) } });
  };

  const loadScenes = async (entry: KeptAside): Promise<KeptSceneText[]> => {
    const projectId = openProjectOf(entry);
    return Promise.all(
      entry.scene_list.map((scene) => commands.getKeptAsideScene(entry.folder, scene.path, projectId)),
    );
  };

  // The list again, and the entry being viewed as it now stands: a restore is
  // recorded in it.
  const reloadEntry = async (folder: string) => {
    await get().load();
    const entry = get().entries.find((e) => e.folder === folder);
    if (entry) updateView(folder, () => ({ entry }));
  };

  return {
    entries: [],
    viewing: null,
    told: null,

    load: async () => {
      try {
        set({ entries: await commands.listKeptAside() });
      } catch {
        set({ entries: [] });
      }
    },

    view: async (folder) => {
      let entry = get().entries.find((e) => e.folder === folder);
      if (!entry) {
        await get().load();
        entry = get().entries.find((e) => e.folder === folder);
      }
      if (!entry) return;
      const shown = entry;
      set({
        viewing: {
          entry: shown,
          scenes: null,
          projectOpen: openProjectOf(shown) !== undefined,
          ...restoredOf(shown),
          rowFields: {},
          failure: null,
        },
      });
      try {
        const scenes = await loadScenes(shown);
        updateView(folder, () => ({ scenes }));
      } catch (failure) {
        updateView(folder, () => ({ scenes: [], failure: projectErrorSentence(failure) }));
      }
    },

    close: () => set({ viewing: null }),

    restoreScene: async (path) => {
      const view = get().viewing;
      const projectId = view && openProjectOf(view.entry);
      if (!view || !projectId) return;
      const folder = view.entry.folder;
      // Typing not yet written goes in first, so the history holds it.
      await useProjectStore.getState().runBeforeSave();
      try {
        await commands.restoreKeptAsideScene(projectId, folder, path);
        const now = await commands.getKeptAsideScene(folder, path, projectId);
        updateView(folder, (v) => ({
          restored: [...v.restored, path],
          scenes: v.scenes?.map((s) => (s.path === path ? now : s)) ?? null,
          failure: null,
        }));
      } catch (failure) {
        updateView(folder, () => ({ failure: projectErrorSentence(failure) }));
        return;
      }
      await reloadEntry(folder);
      await refreshViews(projectId);
      useProjectStore.getState().scheduleArchiveSave();
    },

    addBack: async (row) => {
      const view = get().viewing;
      const projectId = view && openProjectOf(view.entry);
      if (!view || !projectId) return;
      const folder = view.entry.folder;
      try {
        await commands.addBackKeptAsideRow(projectId, folder, row.kind, row.id);
        updateView(folder, (v) => ({ addedBack: [...v.addedBack, rowKey(row)], failure: null }));
      } catch (failure) {
        updateView(folder, () => ({ failure: projectErrorSentence(failure) }));
        return;
      }
      await reloadEntry(folder);
      useProjectStore.getState().scheduleArchiveSave();
    },

    compareRow: async (row) => {
      const view = get().viewing;
      const projectId = view && openProjectOf(view.entry);
      if (!view || !projectId) return;
      const folder = view.entry.folder;
      const key = rowKey(row);
      if (key in view.rowFields) {
        const { [key]: _closed, ...rest } = view.rowFields;
        updateView(folder, () => ({ rowFields: rest }));
        return;
      }
      updateView(folder, (v) => ({ rowFields: { ...v.rowFields, [key]: null } }));
      try {
        const fields = await commands.getKeptAsideRow(projectId, folder, tableOf(row), row.id);
        updateView(folder, (v) => ({ rowFields: { ...v.rowFields, [key]: fields }, failure: null }));
      } catch (failure) {
        updateView(folder, (v) => {
          const { [key]: _failed, ...rest } = v.rowFields;
          return { rowFields: rest, failure: projectErrorSentence(failure) };
        });
      }
    },

    takeKeptValue: async (row, field) => {
      const view = get().viewing;
      const projectId = view && openProjectOf(view.entry);
      if (!view || !projectId) return;
      const folder = view.entry.folder;
      const key = rowKey(row);
      try {
        await commands.useKeptValue(projectId, folder, tableOf(row), row.id, field.field, field.current);
      } catch (failure) {
        updateView(folder, () => ({ failure: projectErrorSentence(failure) }));
        return;
      }
      useProjectStore.getState().scheduleArchiveSave();
      await reloadEntry(folder);
      try {
        const fields = await commands.getKeptAsideRow(projectId, folder, tableOf(row), row.id);
        updateView(folder, (v) => ({ rowFields: { ...v.rowFields, [key]: fields }, failure: null }));
      } catch (failure) {
        updateView(folder, () => ({ failure: projectErrorSentence(failure) }));
      }
    },

    remove: async (folder) => {
      try {
        await commands.deleteKeptAside(folder);
      } catch (failure) {
        set({ told: { folder, text: projectErrorSentence(failure) } });
        return;
      }
      if (get().viewing?.entry.folder === folder) set({ viewing: null });
      await get().load();
    },

    openFolder: async (folder) => {
      try {
        await commands.openKeptAside(folder);
        set({ told: null });
      } catch (failure) {
        // Where no file manager can show it, the core's sentence says where it is.
        set({ told: { folder, text: projectErrorSentence(failure) } });
      }
    },
  };
});
