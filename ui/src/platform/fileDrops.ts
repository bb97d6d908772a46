// Files dragged onto a window from outside. The desktop host reports where
// they are and hands over their paths; a browser hands the page only their
// bytes, so a dropped file is staged on the core's machine first.
import type { UnlistenFn } from "./bridge";
import { listen } from "./core";
import { storeDropped } from "./fileDrop";
import { isDesktop } from "./host";

export type Point = { x: number; y: number };
/** `names` are known at once; `paths` gives the files' paths on the core's machine. */
export type FileDrop = { at: Point; names: string[]; paths: () => Promise<string[]> };
export type FileDragHandlers = {
  over: (at: Point) => void;
  leave: () => void;
  drop: (drop: FileDrop) => void;
};

type HostDrop = { paths?: string[]; position?: Point };

export function onFileDrag(handlers: FileDragHandlers): UnlistenFn {
  return isDesktop() ? hostDrags(handlers) : pageDrags(handlers);
}

function hostDrags(h: FileDragHandlers): UnlistenFn {
  const stops = [
    listen<HostDrop>("tolvan://drag-over", ({ payload }) => payload?.position && h.over(payload.position)),
    listen("tolvan://drag-leave", () => h.leave()),
    listen<HostDrop>("tolvan://drag-drop", ({ payload }) => {
      const paths = payload?.paths ?? [];
      h.drop({
        at: payload?.position ?? { x: -1, y: -1 },
        names: paths,
        paths: () => Promise.resolve(paths),
      });
    }),
  ];
  return () => stops.forEach((stop) => stop());
}

const carriesFiles = (e: DragEvent) => !!e.dataTransfer && [...e.dataTransfer.types].includes("Files");

function pageDrags(h: FileDragHandlers): UnlistenFn {
  const over = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    // Without this the browser would open the file in place of the page.
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    h.over({ x: e.clientX, y: e.clientY });
  };
  const leave = (e: DragEvent) => {
    // Moving between the page's own elements also fires this; only leaving the window counts.
    if (carriesFiles(e) && e.relatedTarget === null) h.leave();
  };
  const drop = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    const files = [...(e.dataTransfer?.files ?? [])];
    h.drop({
      at: { x: e.clientX, y: e.clientY },
      names: files.map((f) => f.name),
      paths: () => Promise.all(files.map(storeDropped)),
    });
  };
  window.addEventListener("dragover", over);
  window.addEventListener("dragleave", leave);
  window.addEventListener("drop", drop);
  return () => {
    window.removeEventListener("dragover", over);
    window.removeEventListener("dragleave", leave);
    window.removeEventListener("drop", drop);
  };
}
