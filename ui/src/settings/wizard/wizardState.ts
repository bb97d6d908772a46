// The setup wizard's state: where it is, the working copy of the settings it
// edits, the machine's memory, and the model installations.
import { useEffect, useMemo, useRef, useState } from "react";
import { settingsCommands } from "../../shell/commands";
import { usePreferencesStore } from "../../shell/preferencesStore";
import {
  DEFAULT_OLLAMA_URL,
  modelsForProvider,
  providerModelPresets,
  recommendModelTier,
  type TierId,
} from "../presets";
import { useSettingsStore } from "../settingsStore";
import type { ProviderId, Settings, SystemInfo } from "../types";
import { ModelInstaller, type PullStates } from "./modelInstall";

const CONNECTION_FIELDS: Array<keyof Settings> = [
  "ollama_base_url",
  "openai_api_key",
  "anthropic_api_key",
  "subscription_token",
];

export type Step = "welcome" | "ai-setup" | "ready";
export type SubStep = "choose-provider" | "connect" | "pull-models" | "models";
export type Choice = "yes" | "skip" | "no";

export function useWizardState(onDone: () => void) {
  const loaded = useSettingsStore((s) => s.loaded);
  const storeSettings = useSettingsStore((s) => s.settings);
  const providerConnected = useSettingsStore((s) => s.providerConnected);
  const availableModels = useSettingsStore((s) => s.availableModels);
  const modelDetails = useSettingsStore((s) => s.modelDetails);

  const [step, setStep] = useState<Step>("welcome");
  const [subStep, setSubStep] = useState<SubStep>("choose-provider");
  const [choice, setChoice] = useState<Choice | null>(null);
  const [provider, setProvider] = useState<ProviderId | null>(null);
  const [working, setWorking] = useState<Settings>(storeSettings);
  const [attempted, setAttempted] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [machine, setMachine] = useState<SystemInfo | null>(null);
  const [chosenTier, setChosenTier] = useState<TierId | null>(null);
  const [pullStates, setPullStates] = useState<PullStates>({});
  const [pulling, setPulling] = useState(false);
  // Models this wizard saw installed: they are on the server even before its list says so.
  const [installedHere, setInstalledHere] = useState<string[]>([]);
  const took = useRef(false);

  const installer = useMemo(
    () =>
      new ModelInstaller({
        setStates: setPullStates,
        setPulling,
        afterRun: () => useSettingsStore.getState().checkConnection(),
        installed: (name) => setInstalledHere((names) => (names.includes(name) ? names : [...names, name])),
      }),
    [],
  );

  useEffect(() => {
    settingsCommands.getSystemInfo().then(setMachine, () => {});
    if (!useSettingsStore.getState().loaded) void useSettingsStore.getState().load();
  }, []);

  useEffect(() => {
    if (!loaded || took.current) return;
    took.current = true;
    const s = useSettingsStore.getState();
    setWorking(s.settings);
    if (s.settings.provider_type && s.settings.provider_type !== "none") {
      setProvider(s.settings.provider_type);
      if (s.providerConnected) setAttempted(true);
    }
  }, [loaded]);

  const tiers = machine ? recommendModelTier(machine.total_memory_bytes, machine.is_apple_silicon) : null;
  const currentTier =
    tiers?.availableTiers.find((t) => t.id === (chosenTier ?? tiers.recommendedTierId)) ?? null;
  const listed = provider ? modelsForProvider(provider, availableModels) : [];
  const providerModels =
    provider === "ollama" ? [...listed, ...installedHere.filter((m) => !listed.includes(m))] : listed;
  const connected = attempted && providerConnected;
  const modelsReady =
    provider !== "ollama" ||
    [working.generation_model, working.router_model, working.summarise_model].every((m) =>
      providerModels.includes(m),
    );

  const edit = (changes: Partial<Settings>) => {
    // A connection made with other details says nothing about these: connect again.
    if (CONNECTION_FIELDS.some((f) => f in changes)) {
      setAttempted(false);
      setInstalledHere([]);
    }
    setWorking((w) => ({ ...w, ...changes }));
  };

  const tierModels = (): Partial<Settings> =>
    currentTier
      ? {
          generation_model: currentTier.generation,
          router_model: currentTier.router,
          summarise_model: currentTier.summarise,
        }
      : {};

  const answer = (c: Choice) => {
    setChoice(c);
    if (c === "yes") {
      setSubStep("choose-provider");
      return;
    }
    setProvider(null);
    if (c === "no") usePreferencesStore.getState().setHideChatPanel(true);
    setStep("ready");
  };

  const chooseProvider = (id: ProviderId) => {
    setProvider(id);
    setAttempted(false);
    const changes: Partial<Settings> = { provider_type: id };
    if (id !== working.provider_type) {
      Object.assign(
        changes,
        id === "ollama" && currentTier ? tierModels() : (providerModelPresets[id] ?? {}),
      );
    }
    edit(changes);
    setSubStep("connect");
  };

  const connect = async () => {
    setConnecting(true);
    const store = useSettingsStore.getState();
    await store.save(working);
    await store.checkConnection();
    setConnecting(false);
    setAttempted(true);
  };

  const nextFromConnect = () => {
    if (provider === "ollama") {
      setPullStates({});
      setSubStep("pull-models");
    } else if (provider === "open_ai" || provider === "anthropic") {
      setSubStep("models");
    } else {
      setStep("ready");
    }
  };

  const chooseTier = (id: TierId) => {
    setChosenTier(id);
    const tier = tiers?.availableTiers.find((t) => t.id === id);
    if (tier)
      edit({ generation_model: tier.generation, router_model: tier.router, summarise_model: tier.summarise });
  };

  const install = (names: string[]) =>
    void installer.install(names, working.ollama_base_url || DEFAULT_OLLAMA_URL);

  /** "Skip" and "Next" of the install step take the tier's models and context window. */
  const leavePullStep = () => {
    if (currentTier) edit({ ...tierModels(), ollama_num_ctx: currentTier.contextWindow });
    setSubStep("models");
  };

  const backFromPullStep = () => {
    installer.leave();
    setSubStep("connect");
  };

  const backFromModels = () => {
    if (provider === "ollama") {
      setPullStates({});
      setSubStep("pull-models");
    } else {
      setSubStep("connect");
    }
  };

  const backFromReady = () => {
    if (provider && choice === "yes") {
      setStep("ai-setup");
      setSubStep(provider === "subscription" ? "connect" : "models");
    } else {
      setStep("ai-setup");
      setChoice(null);
    }
  };

  const finish = async () => {
    const store = useSettingsStore.getState();
    if (provider) await store.save({ ...working, setup_completed: true });
    else await store.save({ provider_type: "none", setup_completed: true });
    onDone();
  };

  return {
    step,
    setStep,
    subStep,
    setSubStep,
    choice,
    provider,
    working,
    edit,
    attempted,
    connecting,
    connected,
    tiers,
    currentTier,
    providerModels,
    modelDetails,
    modelsReady,
    pullStates,
    pulling,
    answer,
    answerAgain: () => setChoice(null),
    chooseProvider,
    /** Marks a provider as the selected card, choosing nothing yet. */
    markProvider: setProvider,
    connect,
    nextFromConnect,
    chooseTier,
    install,
    cancelInstall: () => installer.cancel(),
    leavePullStep,
    backFromPullStep,
    backFromModels,
    backFromReady,
    finish,
  };
}

export type WizardState = ReturnType<typeof useWizardState>;
