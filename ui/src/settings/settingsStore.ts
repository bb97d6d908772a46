// The user's settings and the AI provider's status, as far as the shell needs them.
import { create } from "zustand";
import { invoke } from "../platform";

export type Settings = {
  setup_completed: boolean;
  walkthrough_completed: boolean;
  provider_type: string;
  auto_index: boolean;
  [field: string]: unknown;
};

export type ProviderStatus = { connected: boolean; [field: string]: unknown };

export const SETTINGS_DEFAULTS: Settings = {
  setup_completed: false,
  walkthrough_completed: false,
  provider_type: "none",
  auto_index: true,
};

type SettingsState = {
  settings: Settings;
  loaded: boolean;
  providerStatus: ProviderStatus | null;
  isProviderConnected: boolean;
  load: () => Promise<void>;
  update: (changes: Partial<Settings>) => Promise<void>;
};

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  settings: SETTINGS_DEFAULTS,
  loaded: false,
  providerStatus: null,
  isProviderConnected: false,

  load: async () => {
    try {
      set({ settings: { ...SETTINGS_DEFAULTS, ...(await invoke<Settings>("get_settings")) }, loaded: true });
    } catch {
      set({ settings: SETTINGS_DEFAULTS, loaded: true });
    }
    try {
      const providerStatus = await invoke<ProviderStatus>("check_provider_status");
      set({ providerStatus, isProviderConnected: providerStatus?.connected === true });
    } catch {
      set({ providerStatus: null, isProviderConnected: false });
    }
  },

  update: async (changes) => {
    const settings = { ...get().settings, ...changes };
    await invoke<null>("update_settings", { settings });
    set({ settings });
  },
}));
