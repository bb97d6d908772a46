// Files dragged onto the window from outside. The desktop host tells where
// they are and hands over their paths; a browser hands over only their
// contents, so there the host keeps a copy and answers its path, made only
// when a view asks for it.
import { invoke, listen } from "./core";
import { isDesktop } from "./host";

export type DroppedFile = { name: string; path: () => Promise<string> };
export type FileDropEvent = { type: "over" } | { type: "leave" } | { type: "drop"; files: DroppedFile[] };

const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

/** Keeps a copy of a file dropped on a browser page with the host; answers its path. */
export async function storeDropped(file: File): Promise<string> {
  const data = new Uint8Array(await file.arrayBuffer());
  return invoke<string>("plugin:drop|store", { name: file.name, data });
}

const carriesFiles = (event: DragEvent) => event.dataTransfer?.types.includes("Files") ?? false;

/** Calls `handler` for every drag of outside files over the window until the answer is called. */
export function onFileDrop(handler: (event: FileDropEvent) => void): () => void {
  if (isDesktop()) {
    const stops = [
      listen("tolvan://drag-over", () => handler({ type: "over" })),
      listen("tolvan://drag-leave", () => handler({ type: "leave" })),
      listen<{ paths?: string[] }>("tolvan://drag-drop", ({ payload }) =>
        handler({
          type: "drop",
          files: (payload?.paths ?? []).map((p) => ({ name: baseName(p), path: () => Promise.resolve(p) })),
        }),
      ),
    ];
    return () => stops.forEach((stop) => stop());
  }
  // Enter and leave fire for every element crossed; the depth tells when the window itself is left.
  let depth = 0;
  const enter = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    depth++;
    handler({ type: "over" });
  };
  const over = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    // Without this the browser would open the file in place of the page.
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
  };
  const leave = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    depth = Math.max(0, depth - 1);
    if (depth === 0) handler({ type: "leave" });
  };
  const drop = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    depth = 0;
    const files = Array.from(event.dataTransfer?.files ?? []).map((file) => ({
      name: file.name,
      path: () => storeDropped(file),
    }));
    handler({ type: "drop", files });
  };
  window.addEventListener("dragenter", enter);
  window.addEventListener("dragover", over);
  window.addEventListener("dragleave", leave);
  window.addEventListener("drop", drop);
  return () => {
    window.removeEventListener("dragenter", enter);
    window.removeEventListener("dragover", over);
    window.removeEventListener("dragleave", leave);
    window.removeEventListener("drop", drop);
  };
}
