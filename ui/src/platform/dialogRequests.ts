// In-page dialogs of the browser host: a queue of requests that the platform
// layer draws one at a time, each answered through its promise.
import { create } from "zustand";

export type FileFilter = { name: string; extensions: string[] };
export type MessageKind = "info" | "warning" | "error";

export type DialogRequest =
  | {
      kind: "open";
      title?: string;
      filters: FileFilter[];
      defaultPath?: string;
      resolve: (v: string | null) => void;
    }
  | {
      kind: "save";
      title?: string;
      filters: FileFilter[];
      defaultPath?: string;
      resolve: (v: string | null) => void;
    }
  | {
      kind: "message";
      title: string;
      message: string;
      level: MessageKind;
      buttons: "ok" | "yesNo";
      yes: string | null;
      no: string | null;
      destructive: boolean;
      resolve: (v: boolean) => void;
    };

export type QueuedRequest = DialogRequest & { id: number };
type DialogQueue = { queue: QueuedRequest[]; push: (r: DialogRequest) => void; shift: () => void };

let nextId = 1;

export const useDialogQueue = create<DialogQueue>()((set) => ({
  queue: [],
  push: (r) => set((s) => ({ queue: [...s.queue, { ...r, id: nextId++ }] })),
  shift: () => set((s) => ({ queue: s.queue.slice(1) })),
}));
