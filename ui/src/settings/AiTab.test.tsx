// @vitest-environment jsdom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { AiTab } from "./AiTab";
import { defaultUiSettings } from "./presets";
import { useSettingsStore } from "./settingsStore";
import { mountRoot, unmountRoot } from "../test/renderRoot";
import type { Settings } from "./types";

const ollamaStatus = {
  connected: true,
  models: ["toolless:7b", "tooled:8b"],
  model_details: [
    { name: "toolless:7b", size_bytes: 4e9, parameter_size: "7B", quantization: null, supports_tools: false },
    { name: "tooled:8b", size_bytes: 5e9, parameter_size: "8B", quantization: null, supports_tools: true },
  ],
  provider_type: "ollama",
  message: "Connected — 2 models available",
  subscription_balance: null,
};

let core: ScriptedCore;
let root: Root;
let host: HTMLElement;

async function render(settings: Partial<Settings>) {
  useSettingsStore.setState({ settings: { ...defaultUiSettings, ...settings }, loaded: true });
  ({ host, root } = mountRoot());
  await act(async () => root.render(<AiTab />));
  await vi.waitFor(() => expect(core.commandsCalled()).toContain("check_provider_status"));
  await act(async () => {});
}

const byText = (text: string) =>
  [...host.querySelectorAll<HTMLElement>("button, label, p, span")].find(
    (e) => e.textContent?.trim() === text,
  );
const card = (label: string) =>
  [...host.querySelectorAll<HTMLElement>('[role="radio"]')].find(
    (e) => e.querySelector(".option-card__label")?.textContent === label,
  )!;
const click = (e: HTMLElement | undefined) => act(async () => e!.click());
const chatSelect = () =>
  [...host.querySelectorAll("label")]
    .find((l) => l.textContent?.startsWith("Chat Model"))!
    .querySelector("select");
const draftModels = () =>
  [...host.querySelectorAll("label")]
    .filter((l) => /^(Chat|Router|Summarisation) Model/.test(l.textContent ?? ""))
    .map(
      (l) => l.querySelector("select")?.selectedOptions[0]?.textContent ?? l.querySelector("input")?.value,
    );

beforeEach(async () => {
  core = await startScriptedCore({
    get_system_info: () => ({ total_memory_bytes: 0, arch: "x86_64", os: "linux", is_apple_silicon: false }),
    check_provider_status: () => ollamaStatus,
    update_settings: ({ settings }) => settings,
  });
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

describe("the AI tab", () => {
  it("remembers each provider's models while the page is open", async () => {
    await render({ provider_type: "open_ai", generation_model: "gpt-4.1", router_model: "o3-mini" });
    await click(card("Anthropic"));
    expect(byText("Provider changed. Save and test the connection to load available models.")).toBeDefined();
    expect(byText("Save settings to connect")).toBeDefined();
    await click(card("OpenAI"));
    await click(card("Ollama"));
    // A provider seen for the first time takes its preset.
    expect(byText("Save settings to connect")).toBeDefined();
    await click(card("Anthropic"));
    await click(card("OpenAI"));
    // Back to the stored provider: the pickers show its remembered models.
    expect(draftModels()).toEqual(["gpt-4.1", "o3-mini", "qwen3.5:4b (custom)"]);
  });

  it("marks the models without tools in the router and summarise lists, and warns for neither", async () => {
    await render({ provider_type: "ollama", router_model: "toolless:7b", summarise_model: "toolless:7b" });
    const options = (label: string) =>
      [...host.querySelectorAll("label")]
        .find((l) => l.textContent?.startsWith(label))!
        .querySelector("select")!.options;
    for (const label of ["Router Model", "Summarisation Model"])
      expect([...options(label)].map((o) => o.textContent)).toEqual([
        "toolless:7b (3.7 GB, no tool support)",
        "tooled:8b (4.7 GB)",
      ]);
    expect(host.textContent).not.toContain("does not support tool calling");
  });

  it("blocks saving a chat model without tools while tools are on", async () => {
    await render({ provider_type: "ollama", generation_model: "tooled:8b" });
    const select = chatSelect()!;
    await act(async () => {
      select.value = "toolless:7b";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    const save = byText("Save Settings") as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    expect(host.textContent).toContain(
      '"toolless:7b" does not support tool calling. Please choose a different Chat Model',
    );
    expect(host.textContent).not.toContain("Unsaved changes");

    await click(byText("▶ Advanced Settings") ?? host.querySelector<HTMLElement>(".advanced__toggle")!);
    for (const name of ["Read Tools", "Write Tools"])
      await click(byText(name)?.querySelector("input") ?? undefined);
    expect(save.disabled).toBe(false);
    expect(host.textContent).toContain("Tool calling is disabled.");
    await click(save);
    const sent = core.argsOf("update_settings")[0]?.settings as Settings;
    expect([sent.generation_model, sent.ollama_read_tools, sent.ollama_write_tools]).toEqual([
      "toolless:7b",
      false,
      false,
    ]);
    expect(Object.keys(sent)).toHaveLength(43);
  });

  it.each([
    ["anthropic", "API key required", "anthropic_api_key", "sk-settings-anthropic"],
    ["subscription", "Subscription token required", "subscription_token", "tok-settings-sub"],
  ] as const)(
    "Enter in %s's emptied key field says %s, and with a key saves and tests",
    async (p, said, key, typed) => {
      core.script.check_provider_status = () => ({
        ...ollamaStatus,
        provider_type: p,
        message: "Settings check ran",
      });
      await render({ provider_type: p, [key]: "stored-before" });
      const input = host.querySelector<HTMLInputElement>("#settings-key")!;
      const type = (text: string) =>
        act(async () => {
          const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
          set.call(input, text);
          input.dispatchEvent(new Event("input", { bubbles: true }));
        });
      const enter = () =>
        act(async () => input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
      const status = () => host.querySelector("#connection-status-text")?.textContent;
      await type("");
      await enter();
      expect(status()).toBe(said);
      expect(input.getAttribute("aria-invalid")).toBe("true");
      expect(core.commandsCalled()).not.toContain("update_settings");
      await type(typed);
      expect(status()).not.toBe(said);
      await enter();
      await vi.waitFor(() =>
        expect(core.argsOf("update_settings").at(-1)?.settings).toMatchObject({ [key]: typed }),
      );
      await vi.waitFor(() => expect(status()).toBe("Settings check ran"));
    },
  );

  it.each([
    [true, "Bundled model. Fast, free, works offline.", "Uses the bundled model - no cost, runs locally."],
    [
      false,
      "Bundled model. Its files are missing, so it cannot run yet.",
      "Nothing is indexed until the bundled model's files are in place.",
    ],
  ])("with the built-in model's files present %s, its card reads %s", async (available, text, indexing) => {
    core.script.get_builtin_model_status = () => ({
      available,
      model_name: "all-MiniLM-L6-v2",
      found_in: available ? "/models" : null,
      searched: ["/models"],
      files: ["model.safetensors"],
    });
    await render({ provider_type: "ollama", generation_model: "tooled:8b", embedding_provider: "built_in" });
    await click(host.querySelector<HTMLElement>(".advanced__toggle")!);
    await vi.waitFor(() => expect(useSettingsStore.getState().builtinModel?.available).toBe(available));
    await act(async () => {});
    expect(card("Built-in").querySelector(".option-card__description")?.textContent).toBe(text);
    expect(host.textContent?.includes("The bundled embedding model is missing.")).toBe(!available);
    // The indexing note below it says the same.
    expect(host.textContent).toContain(indexing);
  });
});
