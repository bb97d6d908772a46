// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { defaultUiSettings } from "./presets";
import { useSettingsStore } from "./settingsStore";

const initial = useSettingsStore.getState();
let core: ScriptedCore;

const stored = { ...defaultUiSettings, generation_model: "gemma3:12b", setup_completed: true };
const status = {
  connected: true,
  models: ["llama3.2"],
  model_details: [
    { name: "llama3.2", size_bytes: 2, parameter_size: "3B", quantization: null, supports_tools: true },
  ],
  provider_type: "ollama",
  message: "Connected — 1 model available",
  subscription_balance: null,
};

beforeEach(async () => {
  useSettingsStore.setState(initial, true);
  core = await startScriptedCore({
    get_settings: () => ({ ...stored, key_storage: { kind: "file", path: "/h/credentials.json" } }),
    update_settings: ({ settings }) => ({ ...(settings as object), key_storage: { kind: "system" } }),
    check_provider_status: () => status,
  });
});
afterEach(async () => {
  await core.stop();
});

const settle = () => vi.waitFor(() => expect(core.commandsCalled()).toContain("check_provider_status"));

describe("settingsStore", () => {
  it("asks where the built-in embedding model is while it is the embedder", async () => {
    const missing = {
      available: false,
      model_name: "all-MiniLM-L6-v2",
      found_in: null,
      searched: ["/opt/tolvan/model", "/h/.local/share/Tolvan/models/all-minilm-l6-v2"],
      files: ["config.json", "model.safetensors"],
    };
    core.script.get_builtin_model_status = () => missing;
    await useSettingsStore.getState().load();
    await vi.waitFor(() => expect(useSettingsStore.getState().builtinModel).toEqual(missing));
  });

  it("loads the record, keeps where keys are kept apart, then checks the provider", async () => {
    await useSettingsStore.getState().load();
    const s = useSettingsStore.getState();
    expect(s.loaded).toBe(true);
    expect(s.settings).toEqual(stored);
    expect(s.keyStorage).toEqual({ kind: "file", path: "/h/credentials.json" });
    await vi.waitFor(() => expect(useSettingsStore.getState().providerConnected).toBe(true));
    expect(useSettingsStore.getState().availableModels).toEqual(["llama3.2"]);
    expect(useSettingsStore.getState().providerMessage).toBe("Connected — 1 model available");
  });

  it("after a failed load, saves a whole record with the change", async () => {
    core.script.get_settings = () => {
      throw new CommandFailed({ type: "io", message: "IO error: denied" });
    };
    await useSettingsStore.getState().load();
    await settle();
    expect(useSettingsStore.getState().settings).toEqual(defaultUiSettings);
    await useSettingsStore.getState().save({ setup_completed: true });
    const [sent] = core.argsOf("update_settings");
    expect(sent).toEqual({ settings: { ...defaultUiSettings, setup_completed: true } });
    expect(Object.keys((sent as { settings: object }).settings)).toHaveLength(43);
  });

  it("keeps the merged record on screen when the save fails, and tells only the console", async () => {
    await useSettingsStore.getState().load();
    await settle();
    core.script.update_settings = () => {
      throw new CommandFailed({ type: "io", message: "IO error: read-only" });
    };
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const saving = useSettingsStore.getState().save({ generation_model: "mistral" });
    expect(useSettingsStore.getState()).toMatchObject({ saving: true });
    expect(useSettingsStore.getState().settings.generation_model).toBe("mistral");
    await saving;
    expect(useSettingsStore.getState().saving).toBe(false);
    expect(useSettingsStore.getState().settings.generation_model).toBe("mistral");
    expect(log).toHaveBeenCalledWith("Failed to save settings:", expect.anything());
    log.mockRestore();
    // The sent record never carries where keys are kept.
    expect(core.argsOf("update_settings")[0]).not.toHaveProperty("settings.key_storage");
  });

  it("a failed status check clears the models but keeps the balance", async () => {
    useSettingsStore.setState({
      providerConnected: true,
      availableModels: ["x"],
      subscriptionBalance: { budget_credits: 1, spent_credits: 0, remaining_credits: 1 },
    });
    core.script.check_provider_status = () => {
      throw new CommandFailed({ type: "io", message: "IO error: x" });
    };
    await useSettingsStore.getState().checkConnection();
    expect(useSettingsStore.getState()).toMatchObject({
      providerConnected: false,
      availableModels: [],
      modelDetails: [],
      providerMessage: "Failed to check provider status",
      subscriptionBalance: { budget_credits: 1, spent_credits: 0, remaining_credits: 1 },
    });
  });
});
