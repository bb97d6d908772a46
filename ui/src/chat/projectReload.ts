// What the panel reloads after the assistant or an accepted proposal changed the project.
import { useEditorStore } from "../manuscript/editor/editorStore";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { useCanonStore } from "../world/canonStore";

/** After a turn that ran a writing tool: the workspace and the three entity lists. */
export function reloadAfterTurn(projectId: string): void {
  void useWorkspaceStore.getState().loadWorkspace(projectId);
  const canon = useCanonStore.getState();
  void canon.loadCharacters(projectId);
  void canon.loadLocations(projectId);
  void canon.loadItems(projectId);
}

/**
 * After an accepted proposal: the workspace first, then the story bible without
 * waiting; with `reopenEditor` the focused book comes back keeping its scene and scroll.
 */
export async function reloadAfterAccept(projectId: string, reopenEditor = false): Promise<void> {
  await useWorkspaceStore.getState().loadWorkspace(projectId);
  const canon = useCanonStore.getState();
  void canon.loadCharacters(projectId);
  void canon.loadLocations(projectId);
  void canon.loadItems(projectId);
  void canon.loadWorldEntries(projectId);
  void canon.loadRelationships(projectId);
  if (!reopenEditor) return;
  const editor = useEditorStore.getState();
  if (!editor.bookId) return;
  const scroller = document.querySelector(".editor__surface");
  const top = scroller?.scrollTop ?? 0;
  try {
    await editor.openBook(projectId, editor.bookId, { preserveScene: true });
  } catch {
    return;
  }
  requestAnimationFrame(() => {
    if (scroller) scroller.scrollTop = top;
  });
}

/** The editor rereads one scene's text when it holds that scene. */
export async function refreshScene(projectId: string, sceneId: string | null | undefined): Promise<void> {
  if (!sceneId) return;
  try {
    await useEditorStore.getState().refreshSceneContent(projectId, sceneId);
  } catch {
    // The editor shows the old text until the book is opened again.
  }
}
