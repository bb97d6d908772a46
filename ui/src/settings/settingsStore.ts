// The user's settings as the core last gave them, and the provider's last
// status. Every view that shows or changes AI configuration goes through here.
import { create } from "zustand";
import { settingsCommands } from "../shell/commands";
import { defaultUiSettings } from "./presets";
import type {
  BuiltinModelStatus,
  KeyStorage,
  ModelDetail,
  Settings,
  SettingsReply,
  SubscriptionBalance,
} from "./types";

export type { Settings } from "./types";

type SettingsState = {
  settings: Settings;
  /** A load has finished, whether it succeeded or not. */
  loaded: boolean;
  saving: boolean;
  availableModels: string[];
  modelDetails: ModelDetail[];
  providerConnected: boolean;
  providerMessage: string;
  subscriptionBalance: SubscriptionBalance | null;
  /** Where the core keeps the keys; null until a reply said. */
  keyStorage: KeyStorage | null;
  /** The bundled embedding model's files; null until asked, or when the core could not say. */
  builtinModel: BuiltinModelStatus | null;
  load: () => Promise<void>;
  checkBuiltinModel: () => Promise<void>;
  save: (changes: Partial<Settings>) => Promise<void>;
  checkConnection: () => Promise<void>;
};

// Only the record's own keys go into the store: the reply also says where keys are kept.
function splitReply(reply: SettingsReply): { settings: Settings; keyStorage: KeyStorage | null } {
  const { key_storage, ...record } = reply;
  return { settings: { ...defaultUiSettings, ...record }, keyStorage: key_storage ?? null };
}

export const useSettingsStore = create<SettingsState>()((set, get) => ({
  settings: defaultUiSettings,
  loaded: false,
  saving: false,
  availableModels: [],
  modelDetails: [],
  providerConnected: false,
  providerMessage: "",
  subscriptionBalance: null,
  keyStorage: null,
  builtinModel: null,

  load: async () => {
    try {
      set({ ...splitReply(await settingsCommands.getSettings()), loaded: true });
    } catch {
      // A whole fallback record, so the next save sends every field.
      set({ settings: defaultUiSettings, loaded: true });
    }
    void get().checkConnection();
    if (get().settings.embedding_provider === "built_in") void get().checkBuiltinModel();
  },

  checkBuiltinModel: async () => {
    try {
      set({ builtinModel: await settingsCommands.getBuiltinModelStatus() });
    } catch {
      set({ builtinModel: null });
    }
  },

  save: async (changes) => {
    const merged = { ...get().settings, ...changes };
    set({ saving: true, settings: merged });
    try {
      const reply = await settingsCommands.updateSettings(merged);
      if (reply?.key_storage) set({ keyStorage: reply.key_storage });
    } catch (error) {
      console.error("Failed to save settings:", error);
    }
    set({ saving: false });
  },

  checkConnection: async () => {
    try {
      const status = await settingsCommands.checkProviderStatus();
      set({
        providerConnected: status.connected,
        availableModels: status.models,
        modelDetails: status.model_details ?? [],
        providerMessage: status.message,
        subscriptionBalance: status.subscription_balance ?? null,
      });
    } catch {
      set({
        providerConnected: false,
        availableModels: [],
        modelDetails: [],
        providerMessage: "Failed to check provider status",
      });
    }
  },
}));
