// Items tied to the scenes that introduce and resolve them.
import type { Chapter, Scene } from "../manuscript/types";
import { sceneFields } from "../manuscript/workspaceStore";
import { workspaceCommands } from "../shell/commands";
import { useCanonStore } from "./canonStore";
import { readStringList } from "./entityList";
import { ITEM_TYPES } from "./types";

/** Every scene labelled by its chapter and its 1-based place there, sorted by label. */
export function sceneChoices(chapters: Chapter[], scenes: Scene[]): Array<[id: string, label: string]> {
  const names = new Map(chapters.map((c) => [c.id, c.name]));
  const label = (scene: Scene) => {
    const place =
      scenes
        .filter((s) => s.chapter_id === scene.chapter_id)
        .sort((a, b) => a.sort_order - b.sort_order)
        .indexOf(scene) + 1;
    return `${names.get(scene.chapter_id) ?? "?"} · Scene ${place}`;
  };
  return scenes.map((s): [string, string] => [s.id, label(s)]).sort((a, b) => a[1].localeCompare(b[1]));
}

/** The select shows a known type as itself, any other text as Other, nothing as None. */
export function itemTypeChoice(itemType: string): { select: string; custom: string } {
  if (itemType === "") return { select: "", custom: "" };
  if (ITEM_TYPES.some(([v]) => v === itemType)) return { select: itemType, custom: "" };
  return { select: "other", custom: itemType };
}

/**
 * Adds the item to the `item_ids` of each named scene that lacks it, one
 * `update_scene` each; a failure rejects and stops the rest. Answers whether
 * any scene was named, so the caller knows to reload the workspace.
 */
export async function linkItemToScenes(
  projectId: string,
  itemId: string,
  sceneIds: Array<string | null>,
  scenes: Scene[],
): Promise<boolean> {
  const named = sceneIds.filter((id): id is string => id !== null);
  for (const id of new Set(named)) {
    const scene = scenes.find((s) => s.id === id);
    if (!scene) continue;
    const items = readStringList(scene.item_ids);
    if (items.includes(itemId)) continue;
    await workspaceCommands.updateScene(projectId, id, {
      ...sceneFields(scene),
      item_ids: JSON.stringify([...items, itemId]),
    });
  }
  return named.length > 0;
}

/**
 * Items newly put into a scene that must be paid off and have no introducing
 * scene yet take this scene as their introduction.
 */
export async function introduceItemsInScene(
  projectId: string,
  sceneId: string,
  before: string[],
  after: string[],
): Promise<void> {
  const added = after.filter((id) => !before.includes(id));
  if (added.length === 0) return;
  const canon = useCanonStore.getState();
  if (canon.items.length === 0) await canon.loadItems(projectId);
  for (const id of added) {
    const item = useCanonStore.getState().items.find((i) => i.id === id);
    if (!item?.requires_resolution || item.introduced_in_scene_id) continue;
    const { id: _id, featured_image: _image, ...fields } = item;
    await useCanonStore.getState().updateItem(projectId, id, { ...fields, introduced_in_scene_id: sceneId });
  }
}
