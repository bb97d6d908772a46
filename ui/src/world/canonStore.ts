// The window's copy of the open project's story bible. Every operation calls
// one command and reloads the lists it touched; a failure never rejects out of
// the store but lands in `error`, except for a featured image's, which the
// image picker shows beside the image.
import { create } from "zustand";
import { canonCommands } from "../shell/commands";
import { registerProjectViewReset } from "../shell/projectViews";
import { useProjectStore } from "../store/projectStore";
import type {
  Character,
  CharacterFields,
  Item,
  ItemFields,
  Location,
  LocationFields,
  NodePosition,
  Relationship,
  RelationshipPhase,
  WorldEntry,
  WorldEntryFields,
} from "./types";
import { failureText } from "../shell/failureText";

type Lists = {
  characters: Character[];
  locations: Location[];
  items: Item[];
  worldEntries: WorldEntry[];
  relationships: Relationship[];
  relationshipPhases: RelationshipPhase[];
  nodePositions: NodePosition[];
};

type CanonState = Lists & {
  isLoading: boolean;
  error: string | null;
  loadCharacters: (projectId: string) => Promise<void>;
  loadLocations: (projectId: string) => Promise<void>;
  loadItems: (projectId: string) => Promise<void>;
  loadWorldEntries: (projectId: string) => Promise<void>;
  addCharacter: (projectId: string, name: string, role: string) => Promise<Character | null>;
  addLocation: (projectId: string, name: string) => Promise<Location | null>;
  addItem: (projectId: string, name: string) => Promise<Item | null>;
  addWorldEntry: (projectId: string, name: string, category: string) => Promise<WorldEntry | null>;
  updateCharacter: (projectId: string, id: string, fields: CharacterFields) => Promise<boolean>;
  updateLocation: (projectId: string, id: string, fields: LocationFields) => Promise<boolean>;
  updateItem: (projectId: string, id: string, fields: ItemFields) => Promise<boolean>;
  updateWorldEntry: (projectId: string, id: string, fields: WorldEntryFields) => Promise<boolean>;
  deleteCharacter: (projectId: string, id: string) => Promise<void>;
  deleteLocation: (projectId: string, id: string) => Promise<void>;
  deleteItem: (projectId: string, id: string) => Promise<void>;
  deleteWorldEntry: (projectId: string, id: string) => Promise<void>;
  loadRelationships: (projectId: string) => Promise<void>;
  addRelationship: (
    projectId: string,
    characterAId: string,
    characterBId: string,
    relType: string,
    label: string,
    bidirectional?: boolean,
  ) => Promise<Relationship | null>;
  updateRelationship: (
    projectId: string,
    id: string,
    relType: string,
    label: string,
    bidirectional?: boolean,
  ) => Promise<boolean>;
  swapRelationshipDirection: (projectId: string, id: string) => Promise<boolean>;
  deleteRelationship: (projectId: string, id: string) => Promise<void>;
  loadRelationshipPhases: (projectId: string) => Promise<void>;
  addRelationshipPhase: (
    projectId: string,
    relationshipId: string,
    relType: string,
    label: string,
    startEventId?: string | null,
    endEventId?: string | null,
  ) => Promise<void>;
  updateRelationshipPhase: (
    projectId: string,
    id: string,
    relType: string,
    label: string,
    startEventId?: string | null,
    endEventId?: string | null,
  ) => Promise<void>;
  deleteRelationshipPhase: (projectId: string, id: string) => Promise<void>;
  reorderRelationshipPhases: (projectId: string, phaseIds: string[]) => Promise<void>;
  loadNodePositions: (projectId: string) => Promise<void>;
  saveNodePosition: (
    projectId: string,
    characterId: string,
    x: number,
    y: number,
    pinned: boolean,
  ) => Promise<void>;
  saveNodePositionsBatch: (projectId: string, positions: NodePosition[]) => Promise<void>;
  /** Stores the file as the entity's featured image and answers its stored path. */
  setEntityImage: (
    projectId: string,
    entityType: string,
    entityId: string,
    sourcePath: string,
  ) => Promise<string>;
  removeEntityImage: (projectId: string, entityType: string, entityId: string) => Promise<void>;
  clearError: () => void;
  reset: () => void;
};

const EMPTY: Lists = {
  characters: [],
  locations: [],
  items: [],
  worldEntries: [],
  relationships: [],
  relationshipPhases: [],
  nodePositions: [],
};

export const useCanonStore = create<CanonState>()((set, get) => {
  // Runs a command and what follows it; any failure becomes `error` and the fallback answer.
  const attempt = async <T>(body: () => Promise<T>, fallback: T): Promise<T> => {
    try {
      return await body();
    } catch (e) {
      set({ error: failureText(e) });
      return fallback;
    }
  };
  // A list load that shows `isLoading` while it runs.
  const loadList = async (body: () => Promise<Partial<Lists>>) => {
    set({ isLoading: true, error: null });
    try {
      set({ ...(await body()), isLoading: false });
    } catch (e) {
      set({ isLoading: false, error: failureText(e) });
    }
  };
  const c = canonCommands;
  return {
    ...EMPTY,
    isLoading: false,
    error: null,
    loadCharacters: (p) => loadList(async () => ({ characters: await c.getCharacters<Character>(p) })),
    loadLocations: (p) => loadList(async () => ({ locations: await c.getLocations<Location>(p) })),
    loadItems: (p) => loadList(async () => ({ items: await c.getItems<Item>(p) })),
    loadWorldEntries: (p) => loadList(async () => ({ worldEntries: await c.getWorldEntries<WorldEntry>(p) })),
    addCharacter: (p, name, role) =>
      attempt(async () => {
        const made = await c.addCharacter<Character>(p, name, role);
        await get().loadCharacters(p);
        return made;
      }, null),
    addLocation: (p, name) =>
      attempt(async () => {
        const made = await c.addLocation<Location>(p, name);
        await get().loadLocations(p);
        return made;
      }, null),
    addItem: (p, name) =>
      attempt(async () => {
        const made = await c.addItem<Item>(p, name);
        await get().loadItems(p);
        return made;
      }, null),
    addWorldEntry: (p, name, category) =>
      attempt(async () => {
        const made = await c.addWorldEntry<WorldEntry>(p, name, category);
        await get().loadWorldEntries(p);
        return made;
      }, null),
    updateCharacter: (p, id, f) =>
      attempt(async () => {
        await c.updateCharacter(p, id, f);
        await get().loadCharacters(p);
        return true;
      }, false),
    updateLocation: (p, id, f) =>
      attempt(async () => {
        await c.updateLocation(p, id, f);
        await get().loadLocations(p);
        return true;
      }, false),
    updateItem: (p, id, f) =>
      attempt(async () => {
        await c.updateItem(p, id, f);
        await get().loadItems(p);
        return true;
      }, false),
    updateWorldEntry: (p, id, f) =>
      attempt(async () => {
        await c.updateWorldEntry(p, id, f);
        await get().loadWorldEntries(p);
        return true;
      }, false),
    deleteCharacter: (p, id) =>
      attempt(async () => {
        await c.deleteCharacter(p, id);
        await get().loadCharacters(p);
      }, undefined),
    deleteLocation: (p, id) =>
      attempt(async () => {
        await c.deleteLocation(p, id);
        await get().loadLocations(p);
      }, undefined),
    deleteItem: (p, id) =>
      attempt(async () => {
        await c.deleteItem(p, id);
        await get().loadItems(p);
      }, undefined),
    setEntityImage: async (p, type, id, sourcePath) => {
      const stored = await c.uploadEntityImage(p, type, id, sourcePath);
      useProjectStore.getState().scheduleArchiveSave();
      return stored;
    },
    removeEntityImage: async (p, type, id) => {
      await c.deleteEntityImage(p, type, id);
      useProjectStore.getState().scheduleArchiveSave();
    },
    deleteWorldEntry: (p, id) =>
      attempt(async () => {
        await c.deleteWorldEntry(p, id);
        await get().loadWorldEntries(p);
      }, undefined),
    loadRelationships: (p) =>
      loadList(async () => ({ relationships: await c.getRelationships<Relationship>(p) })),
    addRelationship: (p, a, b, relType, label, bidirectional) =>
      attempt(async () => {
        const made = await c.addRelationship<Relationship>(p, a, b, relType, label, bidirectional);
        await get().loadRelationships(p);
        await get().loadRelationshipPhases(p);
        return made;
      }, null),
    updateRelationship: (p, id, relType, label, bidirectional) =>
      attempt(async () => {
        await c.updateRelationship(p, id, relType, label, bidirectional);
        await get().loadRelationships(p);
        return true;
      }, false),
    swapRelationshipDirection: (p, id) =>
      attempt(async () => {
        await c.swapRelationshipDirection(p, id);
        await get().loadRelationships(p);
        return true;
      }, false),
    deleteRelationship: (p, id) =>
      attempt(async () => {
        await c.deleteRelationship(p, id);
        await get().loadRelationships(p);
      }, undefined),
    loadRelationshipPhases: (p) =>
      attempt(async () => {
        set({ relationshipPhases: await c.getAllRelationshipPhases<RelationshipPhase>(p) });
      }, undefined),
    addRelationshipPhase: (p, relationshipId, relType, label, start, end) =>
      phaseChange(p, () => c.addRelationshipPhase(p, relationshipId, relType, label, start, end)),
    updateRelationshipPhase: (p, id, relType, label, start, end) =>
      phaseChange(p, () => c.updateRelationshipPhase(p, id, relType, label, start, end)),
    deleteRelationshipPhase: (p, id) => phaseChange(p, () => c.deleteRelationshipPhase(p, id)),
    reorderRelationshipPhases: (p, ids) => phaseChange(p, () => c.reorderRelationshipPhases(p, ids)),
    loadNodePositions: (p) =>
      attempt(async () => {
        set({ nodePositions: await c.getNodePositions<NodePosition>(p) });
      }, undefined),
    saveNodePosition: (p, characterId, x, y, pinned) =>
      attempt(async () => {
        await c.saveNodePosition(p, characterId, x, y, pinned);
        const entry = { character_id: characterId, x, y, pinned };
        const list = get().nodePositions;
        const at = list.findIndex((n) => n.character_id === characterId);
        set({ nodePositions: at < 0 ? [...list, entry] : list.map((n, i) => (i === at ? entry : n)) });
      }, undefined),
    saveNodePositionsBatch: (p, positions) =>
      attempt(async () => {
        await c.saveNodePositionsBatch(p, positions);
        set({ nodePositions: [...positions] });
      }, undefined),
    clearError: () => set({ error: null }),
    reset: () => set({ ...EMPTY, isLoading: false, error: null }),
  };

  // A phase change can move its relationship's current type, so both lists reload.
  async function phaseChange(p: string, body: () => Promise<unknown>): Promise<void> {
    await attempt(async () => {
      await body();
      await get().loadRelationshipPhases(p);
      await get().loadRelationships(p);
    }, undefined);
  }
});

registerProjectViewReset(() => useCanonStore.getState().reset());
