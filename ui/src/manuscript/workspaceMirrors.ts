// Copies of manuscript records held by other stores (the editor's open book,
// the reader's book). The workspace store patches them through these hooks so
// that a change shows everywhere at once; each store registers itself.
import type { Book, Chapter, Scene } from "./types";

export type WorkspaceMirror = {
  patchBook?: (id: string, patch: Partial<Book>) => void;
  patchChapter?: (id: string, patch: Partial<Chapter>) => void;
  patchScene?: (id: string, patch: Partial<Scene>) => void;
  /** Removes the chapter and its scenes (and their contents) when the mirror holds it. */
  removeChapter?: (id: string, sceneIds: string[]) => void;
  removeScenes?: (ids: string[]) => void;
};

const mirrors = new Set<WorkspaceMirror>();

export function registerWorkspaceMirror(mirror: WorkspaceMirror): () => void {
  mirrors.add(mirror);
  return () => mirrors.delete(mirror);
}

export function eachMirror(run: (mirror: WorkspaceMirror) => void): void {
  for (const mirror of mirrors) run(mirror);
}
