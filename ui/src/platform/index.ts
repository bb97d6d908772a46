// The interface's only way to the core and to its host. The transport is
// picked once, at start; nothing outside this folder knows which host it is.

export { Channel } from "./bridge";
export type { UnlistenFn } from "./bridge";
export { isAppError } from "./messages";
export type { AppErrorObject, CommandFailure } from "./messages";
export { emit, invoke, listen } from "./core";
export { isDesktop, windowLabel } from "./host";
export { askDialog, messageDialog, openFileDialog, readDir, saveFileDialog } from "./dialogs";
export type {
  AskOptions,
  DirEntry,
  DirListing,
  FileDialogOptions,
  FileFilter,
  MessageOptions,
} from "./dialogs";
export {
  answerWindowRequests,
  closeOwnWindow,
  closeWindow,
  createWindow,
  focusWindow,
  listWindows,
  onWindowFocus,
  setWindowTheme,
} from "./windows";
export type { WindowOptions } from "./windows";
export { onFileDrag } from "./fileDrop";
export type { DroppedFile, FileDrop, FileDragHandlers, Point } from "./fileDrop";
export { assetUrl } from "./assets";
export { openExternal } from "./openExternal";
export { refreshMenuBar } from "./menu";
export { PlatformFrame } from "./PlatformFrame";
