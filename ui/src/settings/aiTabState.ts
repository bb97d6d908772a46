// The AI tab's working copy of the settings: edits, the models remembered per
// provider while the page is open, and the values derived from them.
import { useEffect, useRef, useState } from "react";
import { settingsCommands } from "../shell/commands";
import { type ModelTrio, modelsForProvider, providerModelPresets, recommendModelTier } from "./presets";
import { useSettingsStore } from "./settingsStore";
import type { ProviderId, Settings } from "./types";

const trioOf = (s: Settings): ModelTrio => ({
  generation_model: s.generation_model,
  router_model: s.router_model,
  summarise_model: s.summarise_model,
});

export function useAiTabState() {
  const stored = useSettingsStore((s) => s.settings);
  const providerConnected = useSettingsStore((s) => s.providerConnected);
  const availableModels = useSettingsStore((s) => s.availableModels);
  const modelDetails = useSettingsStore((s) => s.modelDetails);
  const [draft, setDraft] = useState<Settings>(stored);
  const [dirty, setDirty] = useState(false);
  const memory = useRef<Partial<Record<ProviderId, ModelTrio>>>({});
  const [machine, setMachine] = useState({ apple: false, memory: 0 });

  useEffect(() => {
    void useSettingsStore.getState().checkConnection();
    settingsCommands.getSystemInfo().then(
      (info) => setMachine({ apple: info.is_apple_silicon, memory: info.total_memory_bytes }),
      () => {},
    );
  }, []);

  useEffect(() => {
    setDraft(stored);
    setDirty(false);
    memory.current[stored.provider_type] = trioOf(stored);
  }, [stored]);

  const edit = (changes: Partial<Settings>) => {
    setDraft((d) => ({ ...d, ...changes }));
    setDirty(true);
  };

  const chooseProvider = (provider: ProviderId) => {
    if (provider === draft.provider_type) return;
    memory.current[draft.provider_type] = trioOf(draft);
    let models: ModelTrio | undefined = memory.current[provider];
    if (!models && provider === "ollama" && machine.apple && machine.memory > 0) {
      const tier = recommendModelTier(machine.memory, machine.apple);
      models = {
        generation_model: tier.generation,
        router_model: tier.router,
        summarise_model: tier.summarise,
      };
    }
    models ??= providerModelPresets[provider];
    edit({ provider_type: provider, ...models });
  };

  const providerChanged = draft.provider_type !== stored.provider_type;
  const connected = providerConnected && !providerChanged;
  const models = modelsForProvider(draft.provider_type, availableModels);
  const chatDetail = modelDetails.find((d) => d.name === draft.generation_model);
  const blocked =
    draft.provider_type === "ollama" &&
    chatDetail !== undefined &&
    !chatDetail.supports_tools &&
    (draft.ollama_read_tools || draft.ollama_write_tools);
  const showPickers =
    draft.provider_type !== "none" &&
    draft.provider_type !== "subscription" &&
    !providerChanged &&
    (connected || draft.provider_type === "ollama");
  const embeddingChanged =
    draft.embedding_provider !== stored.embedding_provider ||
    draft.embedding_model !== stored.embedding_model;

  /** Saves the whole working copy, then checks the provider again. */
  const saveAndCheck = async () => {
    const store = useSettingsStore.getState();
    await store.save(draft);
    setDirty(false);
    await store.checkConnection();
  };

  return {
    draft,
    stored,
    dirty,
    edit,
    chooseProvider,
    providerChanged,
    connected,
    models,
    modelDetails,
    chatDetail,
    blocked,
    showPickers,
    embeddingChanged,
    saveAndCheck,
  };
}

export type AiTabState = ReturnType<typeof useAiTabState>;
