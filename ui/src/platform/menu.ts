// The application menu as the core describes it, for the in-page menu bar.
import { create } from "zustand";
import { invoke } from "./core";

export type MenuItem = {
  id?: string;
  label: string;
  accelerator?: string;
  enabled: boolean;
  kind: "item" | "separator" | "predefined";
};
export type Menu = { title: string; items: MenuItem[] };

type MenuModelState = { menus: Menu[] | null; refresh: () => Promise<void> };

export const useMenuModel = create<MenuModelState>()((set) => ({
  menus: null,
  refresh: async () => {
    try {
      set({ menus: await invoke<Menu[]>("plugin:menu|model") });
    } catch {
      // A host without the menu operation shows no menu bar.
      set({ menus: null });
    }
  },
}));

export function activateMenuItem(id: string): Promise<null> {
  return invoke<null>("plugin:menu|activate", { id });
}

export type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

/** True when the key event is the accelerator, "CmdOrCtrl+Shift+S" and the like. */
export function matchesAccelerator(accelerator: string, event: KeyPress, isMac: boolean): boolean {
  const parts = accelerator.split("+").map((p) => p.toLowerCase());
  const key = parts.pop();
  if (!key) return false;
  const wants = new Set(parts);
  const cmdOrCtrl = wants.has("cmdorctrl") || wants.has("commandorcontrol");
  const ctrl = wants.has("ctrl") || wants.has("control") || (cmdOrCtrl && !isMac);
  const meta = wants.has("cmd") || wants.has("command") || wants.has("super") || (cmdOrCtrl && isMac);
  return (
    event.key.toLowerCase() === key &&
    event.ctrlKey === ctrl &&
    event.metaKey === meta &&
    event.shiftKey === wants.has("shift") &&
    event.altKey === (wants.has("alt") || wants.has("option"))
  );
}

/** Re-reads the enabled states after the core changed them. */
export function refreshMenuBar(): void {
  void useMenuModel.getState().refresh();
}
