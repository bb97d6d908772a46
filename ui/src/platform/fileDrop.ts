// Files dragged onto the window from outside. The desktop host tells where
// they are and hands over their paths; a browser hands over only their
// contents, so there the host keeps a copy and answers its path, made only
// when a view asks for it.
import type { UnlistenFn } from "./bridge";
import { invoke, listen } from "./core";
import { isDesktop } from "./host";

export type Point = { x: number; y: number };
export type DroppedFile = { name: string; path: () => Promise<string> };
/** Where the files were let go, in window coordinates, and the files themselves. */
export type FileDrop = { at: Point; files: DroppedFile[] };
export type FileDragHandlers = {
  /** Files are dragged over the window, at `at`. */
  over: (at: Point) => void;
  /** The drag left the window. */
  leave: () => void;
  drop: (drop: FileDrop) => void;
};

type HostDrop = { paths?: string[]; position?: Point };

const NOWHERE: Point = { x: -1, y: -1 };

const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

/** Keeps a copy of a file dropped on a browser page with the host; answers its path. */
export async function storeDropped(file: File): Promise<string> {
  const data = new Uint8Array(await file.arrayBuffer());
  return invoke<string>("plugin:drop|store", { name: file.name, data });
}

/** Calls the handlers for every drag of outside files over the window until the answer is called. */
export function onFileDrag(handlers: FileDragHandlers): UnlistenFn {
  return isDesktop() ? hostDrags(handlers) : pageDrags(handlers);
}

function hostDrags(h: FileDragHandlers): UnlistenFn {
  const stops = [
    listen<HostDrop>("tolvan://drag-over", ({ payload }) => h.over(payload?.position ?? NOWHERE)),
    listen("tolvan://drag-leave", () => h.leave()),
    listen<HostDrop>("tolvan://drag-drop", ({ payload }) =>
      h.drop({
        at: payload?.position ?? NOWHERE,
        files: (payload?.paths ?? []).map((p) => ({ name: baseName(p), path: () => Promise.resolve(p) })),
      }),
    ),
  ];
  return () => stops.forEach((stop) => stop());
}

const carriesFiles = (e: DragEvent) => !!e.dataTransfer && [...e.dataTransfer.types].includes("Files");

function pageDrags(h: FileDragHandlers): UnlistenFn {
  // Enter and leave fire for every element crossed; the depth tells when the window itself is left.
  let depth = 0;
  const enter = (e: DragEvent) => {
    if (carriesFiles(e)) depth++;
  };
  const over = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    // Without this the browser would open the file in place of the page.
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    h.over({ x: e.clientX, y: e.clientY });
  };
  const leave = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    depth = Math.max(0, depth - 1);
    if (depth === 0) h.leave();
  };
  const drop = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth = 0;
    const files = [...(e.dataTransfer?.files ?? [])].map((file) => ({
      name: file.name,
      path: () => storeDropped(file),
    }));
    h.drop({ at: { x: e.clientX, y: e.clientY }, files });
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
