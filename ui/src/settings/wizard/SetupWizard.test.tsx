// @vitest-environment jsdom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePreferencesStore } from "../../shell/preferencesStore";
import { type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { defaultUiSettings } from "../presets";
import { useSettingsStore } from "../settingsStore";
import type { Settings } from "../types";
import { mountRoot, unmountRoot } from "../../test/renderRoot";
import { SetupWizard } from "./SetupWizard";

const GIB = 1073741824;
let core: ScriptedCore;
let root: Root;
let host: HTMLElement;
let done: ReturnType<typeof vi.fn<() => void>>;

async function render(settings: Partial<Settings> = {}, memoryGib = 16) {
  core.script.get_system_info = () => ({
    total_memory_bytes: memoryGib * GIB,
    arch: "x86_64",
    os: "linux",
    is_apple_silicon: false,
  });
  useSettingsStore.setState({ settings: { ...defaultUiSettings, ...settings }, loaded: true });
  ({ host, root } = mountRoot());
  done = vi.fn<() => void>();
  await act(async () => root.render(<SetupWizard onDone={done} />));
  await vi.waitFor(() => expect(core.commandsCalled()).toContain("get_system_info"));
  await act(async () => {});
}

const button = (text: string) =>
  [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text);
// Waits until the button is there and enabled (a step may wait for the core), then presses it.
const press = async (text: string) => {
  await vi.waitFor(async () => {
    await act(async () => {});
    const b = button(text);
    if (!b || b.disabled) throw new Error(`no button ${text}: ${host.textContent}`);
  });
  await act(async () => button(text)!.click());
};
const settled = () => vi.waitFor(() => expect(host.querySelector(".spinner")).toBeNull());
const card = (label: string) =>
  [...host.querySelectorAll<HTMLElement>('[role="radio"]')].find((e) =>
    e.querySelector(".option-card__label")?.textContent?.startsWith(label),
  )!;
const lastSaved = () => core.argsOf("update_settings").at(-1)?.settings as Settings;

beforeEach(async () => {
  core = await startScriptedCore({
    update_settings: ({ settings }) => settings,
    check_provider_status: () => ({
      connected: false,
      models: [],
      provider_type: "none",
      message: "AI is disabled",
    }),
  });
  usePreferencesStore.setState({ hideChatPanel: false });
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

describe("the setup wizard", () => {
  it.each([
    ["Not now", false],
    ["I don't want to use AI", true],
  ])("%s switches AI off when it finishes", async (answer, hidesChat) => {
    await render({ provider_type: "open_ai" });
    await press("Let's Begin →");
    await press(answer);
    expect(host.textContent).toContain("Your story begins now!");
    expect(host.textContent?.includes("You can enable AI anytime in Settings.")).toBe(hidesChat);
    await press("Take me to Tolvan →");
    await vi.waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    expect(lastSaved()).toMatchObject({ provider_type: "none", setup_completed: true });
    expect(Object.keys(lastSaved())).toHaveLength(43);
    expect(usePreferencesStore.getState().hideChatPanel).toBe(hidesChat);
    expect(done).toHaveBeenCalledTimes(1);
  });

  // Enter in the empty field says what is missing and saves nothing; with a
  // key or token typed it connects, as the Connect button does.
  it.each([
    ["OpenAI", "#wizard-key", "API key required", "openai_api_key", "sk-enter-openai"],
    ["Anthropic", "#wizard-key", "API key required", "anthropic_api_key", "sk-enter-anthropic"],
    [
      "Tolvan Subscription",
      "#wizard-token",
      "Subscription token required",
      "subscription_token",
      "tok-enter-sub",
    ],
  ] as const)(
    "Enter in %s's empty field tells what is missing",
    async (provider, field, said, key, typed) => {
      await render();
      await press("Let's Begin →");
      await press("Yes, let's set it up");
      await act(async () => card(provider).click());
      const input = host.querySelector<HTMLInputElement>(field)!;
      const enter = () =>
        act(async () => input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
      expect(host.querySelector('[role="alert"]')).toBeNull();
      await enter();
      expect(host.querySelector('[role="alert"]')?.textContent).toBe(said);
      expect(input.getAttribute("aria-invalid")).toBe("true");
      expect(core.commandsCalled()).not.toContain("update_settings");
      await act(async () => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        set.call(input, typed);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      expect(host.querySelector('[role="alert"]')).toBeNull();
      await enter();
      await settled();
      expect(lastSaved()[key]).toBe(typed);
      // The check's own failure words, not the missing-key line.
      expect(host.querySelector('[role="alert"]')?.textContent).toBe("AI is disabled");
    },
  );

  it("with OpenAI, offers the fixed models with the presets chosen", async () => {
    core.script.check_provider_status = () => ({
      connected: true,
      models: ["gpt-4o"],
      provider_type: "open_ai",
      message: "Connected — 1 model available",
    });
    await render();
    await press("Let's Begin →");
    await press("Yes, let's set it up");
    await act(async () => card("OpenAI").click());
    expect(button("Connect")?.disabled).toBe(true);
    const key = host.querySelector<HTMLInputElement>("#wizard-key")!;
    expect(key.type).toBe("password");
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(key, "sk-wizard-1");
      key.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await press("Connect");
    await settled();
    expect(lastSaved()).toMatchObject({
      provider_type: "open_ai",
      openai_api_key: "sk-wizard-1",
      setup_completed: false,
    });
    // It says so, and Next takes the focus from the Connect button it replaces.
    expect(host.querySelector('[role="status"]')?.textContent).toContain("Connected — 1 model available");
    expect(document.activeElement?.textContent).toBe("Next");
    await press("Next");
    const selects = [...host.querySelectorAll("select")];
    expect(selects.map((s) => s.value)).toEqual(["gpt-4o", "gpt-4o-mini", "gpt-4o-mini"]);
    expect(selects[0].options).toHaveLength(8);
    await press("Next");
    expect(host.textContent).toContain("You're all set!");
    // The last step opens on its finishing button, so Enter goes on.
    expect(document.activeElement?.textContent).toBe("Take me to Tolvan →");
    await press("Take me to Tolvan →");
    await vi.waitFor(() => expect(done).toHaveBeenCalled());
    expect(lastSaved()).toMatchObject({
      provider_type: "open_ai",
      generation_model: "gpt-4o",
      setup_completed: true,
    });
    expect(host.textContent).not.toContain("sk-wizard-1");
  });

  it.each([
    [8, ["Lightweight"], 16384],
    [32, ["Lightweight", "Standard", "Performance"], 24576],
  ])(
    "on %i GiB offers %j, and skipping with the last sets the context window %i",
    async (gib, labels, ctx) => {
      core.script.check_provider_status = () => ({
        connected: true,
        models: [],
        provider_type: "ollama",
        message: "Connected — 0 models available",
      });
      await render({}, gib);
      await press("Let's Begin →");
      await press("Yes, let's set it up");
      await act(async () => card("Ollama").click());
      await press("Connect");
      await settled();
      await vi.waitFor(() =>
        expect(host.textContent).toContain("Connected, but no models are installed yet."),
      );
      await press("Next");
      const tiers = [...host.querySelectorAll('[role="radio"] .option-card__label')].map(
        (e) => e.textContent,
      );
      expect(tiers).toEqual(labels);
      await act(async () => card(labels.at(-1)!).click());
      await press("Skip");
      await press("Back");
      await press("Skip");
      expect(host.textContent).toContain("Choose Your Models");
      expect(button("Next")?.disabled).toBe(true);
      expect(host.textContent).toContain("Install the missing models above before continuing");
      await press("Back");
      await press("Skip");
      await act(async () => {});
      // The working copy carries the tier's context window to the end.
      core.script.check_provider_status = () => ({
        connected: true,
        models: ["qwen3.5:4b", "qwen3.5:9b", "qwen3.5:27b"],
        provider_type: "ollama",
        message: "Connected — 3 models available",
      });
      await act(async () => useSettingsStore.getState().checkConnection());
      await press("Next");
      await press("Take me to Tolvan →");
      await vi.waitFor(() => expect(done).toHaveBeenCalled());
      expect(lastSaved().ollama_num_ctx).toBe(ctx);
    },
  );

  it("counts a model it has just installed as installed before the server lists it", async () => {
    // The server's list lags behind its pull.
    core.script.check_provider_status = () => ({
      connected: true,
      models: ["mistral:7b"],
      provider_type: "ollama",
      message: "Connected — 1 model available",
    });
    core.script.pull_ollama_model = (args, send) => {
      send(args.onEvent, { type: "complete", data: { model: args.model } });
      return null;
    };
    await render({}, 8);
    await press("Let's Begin →");
    await press("Yes, let's set it up");
    await act(async () => card("Ollama").click());
    await press("Connect");
    await settled();
    await press("Next");
    await press("Install Models");
    await press("✓ Next");
    expect(host.textContent).toContain("Choose Your Models");
    expect(host.textContent).toContain("2 models available");
    expect(host.textContent).not.toContain("(not installed)");
    expect([...host.querySelectorAll("select")].map((s) => s.value)).toEqual([
      "qwen3.5:4b",
      "qwen3.5:4b",
      "qwen3.5:4b",
    ]);
    expect(button("Next")?.disabled).toBe(false);
  });

  // Connect and Install Models stay pressable while they work (so a browser
  // keeps the focus on them): a second press then starts nothing more.
  it.each([
    { busy: "Connect", holds: "check_provider_status" },
    { busy: "Install Models", holds: "pull_ollama_model" },
  ])("a second press of $busy while it works starts nothing more", async ({ busy, holds }) => {
    core.script.pull_ollama_model = () => {
      throw new Error("pull model manifest: file does not exist");
    };
    await render({}, 8);
    await press("Let's Begin →");
    await press("Yes, let's set it up");
    await act(async () => card("Ollama").click());
    if (busy === "Install Models") {
      core.script.check_provider_status = () => ({
        connected: true,
        models: [],
        provider_type: "ollama",
        message: "Connected — 0 models available",
      });
      await press("Connect");
      await settled();
      await press("Next");
    }
    const release = core.hold(holds);
    const target = button(busy)!;
    await act(async () => target.click());
    await vi.waitFor(() => expect(host.querySelector(".spinner")).not.toBeNull());
    await act(async () => target.click());
    await act(async () => release());
    await settled();
    expect(core.argsOf(holds)).toHaveLength(1);
  });
});
