// Open, save and question dialogs. The desktop host answers with its native
// dialogs; in the browser they are drawn in the page over the core's files.
import { invoke } from "./core";
import { isDesktop } from "./host";
import { type FileFilter, type MessageKind, useDialogQueue } from "./dialogRequests";

export type { FileFilter, MessageKind };
export type FileDialogOptions = { title?: string; filters?: FileFilter[]; defaultPath?: string };
export type MessageOptions = { title: string; kind?: MessageKind };
/**
 * A question's buttons named for what they do ("Delete Project", "Cancel");
 * a destructive one opens on the button that keeps the work.
 */
export type AskOptions = MessageOptions & { yes?: string; no?: string; destructive?: boolean };

export function openFileDialog(options: FileDialogOptions = {}): Promise<string | null> {
  const filters = options.filters ?? [];
  if (isDesktop())
    return invoke<string | null>("plugin:dialog|open", {
      title: options.title ?? null,
      filters,
      defaultPath: options.defaultPath ?? null,
      multiple: false,
      directory: false,
    });
  return new Promise((resolve) =>
    useDialogQueue.getState().push({ kind: "open", ...options, filters, resolve }),
  );
}

export function saveFileDialog(options: FileDialogOptions = {}): Promise<string | null> {
  const filters = options.filters ?? [];
  if (isDesktop())
    return invoke<string | null>("plugin:dialog|save", {
      title: options.title ?? null,
      filters,
      defaultPath: options.defaultPath ?? null,
    });
  return new Promise((resolve) =>
    useDialogQueue.getState().push({ kind: "save", ...options, filters, resolve }),
  );
}

function messageBox(message: string, options: AskOptions, buttons: "ok" | "yesNo"): Promise<boolean> {
  const level = options.kind ?? "info";
  const labels = {
    yes: options.yes ?? null,
    no: options.no ?? null,
    destructive: options.destructive ?? false,
  };
  if (isDesktop())
    return invoke<boolean>("plugin:dialog|message", {
      title: options.title,
      message,
      kind: level,
      buttons: buttons === "yesNo" ? "YesNo" : "Ok",
      yesLabel: labels.yes,
      noLabel: labels.no,
      destructive: labels.destructive,
    });
  return new Promise((resolve) =>
    useDialogQueue
      .getState()
      .push({ kind: "message", title: options.title, message, level, buttons, ...labels, resolve }),
  );
}

/** A yes/no question; true for yes. */
export const askDialog = (message: string, options: AskOptions) => messageBox(message, options, "yesNo");

export const messageDialog = (message: string, options: MessageOptions) =>
  messageBox(message, options, "ok").then(() => undefined);

export type DirEntry = { name: string; isDirectory: boolean };
export type DirListing = { path: string; parent: string | null; entries: DirEntry[] };

/** One folder on the core's machine; null lists the user's home folder. */
export function readDir(path: string | null): Promise<DirListing> {
  return invoke<DirListing>("plugin:fs|read_dir", { path });
}
