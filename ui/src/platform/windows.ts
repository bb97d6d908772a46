// Windows of the application. The desktop host makes real windows; in the
// browser they are browser windows that carry their label in the address.
import { emit, invoke, listen } from "./core";
import { isDesktop, windowLabel } from "./host";

export { windowLabel };

export type WindowOptions = {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  resizable?: boolean;
  center?: boolean;
  titleBarStyle?: "transparent" | "visible";
  theme: "dark" | "light";
  backgroundColor: string;
};

const FOCUS_EVENT = "tolvan://window-focus";
const CLOSE_EVENT = "tolvan://window-close";

export async function createWindow(options: WindowOptions): Promise<void> {
  if (isDesktop()) {
    await invoke<null>("plugin:window|create", options);
    return;
  }
  const url = new URL(options.url, `${location.origin}/`);
  // The browser host serves the interface at its root.
  url.pathname = "/";
  url.searchParams.set("label", options.label);
  const features = `popup,width=${options.width},height=${options.height}`;
  const opened = window.open(url.toString(), options.label, features);
  if (!opened) throw new Error("The browser refused to open a window");
}

export function listWindows(): Promise<string[]> {
  return invoke<string[]>("plugin:window|list");
}

export async function focusWindow(label: string): Promise<void> {
  if (isDesktop()) await invoke<null>("plugin:window|set_focus", { label });
  else emit(FOCUS_EVENT, null, label);
}

export async function closeWindow(label: string): Promise<void> {
  if (isDesktop()) await invoke<null>("plugin:window|close", { label });
  else emit(CLOSE_EVENT, null, label);
}

/** Closes the window this page runs in. */
export async function closeOwnWindow(): Promise<void> {
  if (isDesktop()) await invoke<null>("plugin:window|close", { label: windowLabel() });
  else window.close();
}

export async function setWindowTheme(label: string, theme: "dark" | "light", backgroundColor: string) {
  // A browser window themes itself from the shared preferences.
  if (isDesktop()) await invoke<null>("plugin:window|set_theme", { label, theme, backgroundColor });
}

/** In the browser, lets other windows bring this one to the front or close it. */
export function answerWindowRequests(): () => void {
  if (isDesktop()) return () => {};
  const stops = [listen(FOCUS_EVENT, () => window.focus()), listen(CLOSE_EVENT, () => window.close())];
  return () => stops.forEach((stop) => stop());
}

/** Calls `handler` whenever this window gains the focus. */
export function onWindowFocus(handler: () => void): () => void {
  if (isDesktop()) {
    return listen<{ focused?: boolean }>("tolvan://focus-changed", ({ payload }) => {
      if (payload?.focused) handler();
    });
  }
  window.addEventListener("focus", handler);
  return () => window.removeEventListener("focus", handler);
}
