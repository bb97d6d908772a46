// A freshly imported project is indexed for retrieval in the background: the
// wizard moves on at once and the writer never waits for it.
import { Channel, invoke } from "../platform";

export function startBackgroundIndex(projectId: string): void {
  const ignored = new Channel<unknown>();
  invoke("index_project", { projectId, force: false, onProgress: ignored }).catch((e: unknown) =>
    console.warn("Background indexing after import failed:", e),
  );
}
