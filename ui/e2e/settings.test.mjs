// The setup wizard and the settings page against the browser host, with the
// AI back ends played by the scripted server on loopback.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { invokeInPage, startBrowser, startScriptedAi, startTolvan } from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;
const OPENAI_KEY = "sk-e2e-secret-4711";

let browser;
let ai;
let tolvan;

before(async () => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  browser = await startBrowser();
  ai = await startScriptedAi();
});
afterEach(async () => {
  await tolvan?.stop();
  tolvan = null;
});
after(async () => {
  await browser?.close();
  await ai?.stop();
});

const tags = (names) => ({
  method: "GET",
  path: "/api/tags",
  replies: [
    {
      body: {
        models: names.map((name) => ({
          name,
          size: 2019393189,
          details: { parameter_size: "3.2B", quantization_level: "Q4_K_M" },
        })),
      },
    },
  ],
});
const show = {
  method: "POST",
  path: "/api/show",
  replies: [{ body: { capabilities: ["completion", "tools"] } }],
};
const line = (o) => JSON.stringify(o) + "\n";
// A download that takes long enough for its progress to be seen.
const pull = {
  method: "POST",
  path: "/api/pull",
  replies: [
    {
      headers: { "Content-Type": "application/x-ndjson" },
      chunks: [
        { text: line({ status: "pulling manifest" }) },
        { text: line({ status: "downloading", total: 100, completed: 40 }), delay_ms: 100 },
        { text: line({ status: "downloading", total: 100, completed: 100 }), delay_ms: 1500 },
        { text: line({ status: "success" }), delay_ms: 300 },
      ],
    },
  ],
};
const openAiModels = {
  method: "GET",
  path: "/v1/models",
  replies: [{ generate: "openai_models", ids: ["gpt-4o", "gpt-4o-mini", "text-embedding-3-small"] }],
};

async function start(firstStart) {
  tolvan = await startTolvan({
    firstStart,
    // No Secret Service: the keys go to the private file, whatever the machine has.
    env: {
      TOLVAN_OPENAI_BASE_URL: ai.base,
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/tolvan-e2e-bus",
      DISPLAY: "",
    },
  });
  const context = await browser.newContext();
  const page = await context.newPage({ viewport: { width: 1280, height: 860 } });
  await page.goto(tolvan.address);
  return page;
}

test("a first start walks through the wizard to a connected Ollama with an installed model", async () => {
  await ai.rescript([tags(["llama3.2:3b"]), show]);
  const page = await start(true);
  const wizard = page.getByRole("main", { name: "Setup wizard" });
  await wizard.getByText("Where ideas become incredible stories.").waitFor({ timeout: 15000 });
  await page.screenshot({ path: SCREENSHOTS + "wizard-1-welcome.png" });
  await wizard.getByRole("button", { name: "Let's Begin →" }).click();

  await wizard.getByText("Would you like to use AI in Tolvan?").waitFor();
  await page.screenshot({ path: SCREENSHOTS + "wizard-2-question.png" });
  await wizard.getByRole("button", { name: "Yes, let's set it up" }).click();

  await wizard.getByRole("heading", { name: "Choose your AI partner" }).waitFor();
  await page.screenshot({ path: SCREENSHOTS + "wizard-3-providers.png" });
  await wizard.getByRole("radio", { name: /^Ollama/ }).click();

  await wizard.getByRole("heading", { name: "Connect Ollama" }).waitFor();
  await wizard.getByLabel("Ollama URL").fill(ai.base);
  await wizard.getByRole("button", { name: "Connect" }).click();
  await wizard.getByRole("button", { name: "Next" }).waitFor();
  await page.screenshot({ path: SCREENSHOTS + "wizard-4-connect.png" });
  await wizard.getByRole("button", { name: "Next" }).click();

  // The lightweight tier is offered on every machine; it installs one model.
  await wizard.getByRole("heading", { name: "Install Models" }).waitFor();
  await wizard
    .getByText(/GB RAM detected/)
    .first()
    .waitFor();
  await wizard.getByRole("radio", { name: /Lightweight/ }).click();
  await page.screenshot({ path: SCREENSHOTS + "wizard-5-tiers.png" });
  // Once installed, the server lists the model.
  await ai.rescript([tags(["llama3.2:3b", "qwen3.5:4b"]), show, pull]);
  await wizard.getByRole("button", { name: "Install Models" }).click();
  const row = wizard.locator('.pull-row[data-model="qwen3.5:4b"]');
  await row.getByText("downloading — 40%").waitFor();
  await page.screenshot({ path: SCREENSHOTS + "wizard-6-installing.png" });
  await row.getByText("Installed").waitFor();
  await wizard.getByRole("button", { name: "✓ Next" }).click();

  await wizard.getByRole("heading", { name: "Choose Your Models" }).waitFor();
  await wizard.getByText("2 models available").waitFor();
  await page.screenshot({ path: SCREENSHOTS + "wizard-7-models.png" });
  await wizard.getByRole("button", { name: "Next" }).click();

  await wizard.getByText("You're all set!").waitFor();
  await page.screenshot({ path: SCREENSHOTS + "wizard-8-ready.png" });
  await wizard.getByRole("button", { name: "Take me to Tolvan →" }).click();
  await page.getByRole("heading", { name: "Tolvan", level: 1, exact: true }).waitFor();

  const stored = await invokeInPage(page, "get_settings");
  assert.equal(stored.provider_type, "ollama");
  assert.equal(stored.setup_completed, true);
  assert.equal(stored.ollama_base_url, ai.base);
  assert.deepEqual(
    [stored.generation_model, stored.router_model, stored.summarise_model],
    ["qwen3.5:4b", "qwen3.5:4b", "qwen3.5:4b"],
  );
  assert.equal(stored.ollama_num_ctx, 16384);
  const pulls = (await ai.requests()).filter((r) => r.path === "/api/pull");
  assert.deepEqual(
    pulls.map((r) => JSON.parse(r.body)),
    [{ model: "qwen3.5:4b", stream: true }],
  );

  // A reload does not show the wizard again.
  await page.reload();
  await page.getByRole("heading", { name: "Tolvan", level: 1, exact: true }).waitFor({ timeout: 15000 });
  assert.equal(await page.getByRole("main", { name: "Setup wizard" }).count(), 0);
});

test("a wizard moved to another Ollama address connects there and shows what it installed there", async () => {
  // Two servers at addresses of their own; the second lists the model once it is pulled.
  const other = await startScriptedAi();
  try {
    await ai.rescript([tags(["mistral:7b"]), show]);
    await other.rescript([tags(["llama3.2:3b", "mistral:7b"]), show, pull]);
    const page = await start(true);
    const wizard = page.getByRole("main", { name: "Setup wizard" });
    await wizard.getByRole("button", { name: "Let's Begin →" }).click({ timeout: 15000 });
    await wizard.getByRole("button", { name: "Yes, let's set it up" }).click();
    await wizard.getByRole("radio", { name: /^Ollama/ }).click();
    const url = wizard.getByLabel("Ollama URL");
    await url.fill(ai.base);
    await wizard.getByRole("button", { name: "Connect" }).click();
    await wizard.getByRole("button", { name: "Next" }).waitFor();

    // A new address is not the server it connected to.
    await url.fill(other.base);
    await wizard.getByRole("button", { name: "Connect" }).click();
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByRole("radio", { name: /Lightweight/ }).click();
    await wizard.getByRole("button", { name: "Install Models" }).click();
    const row = wizard.locator('.pull-row[data-model="qwen3.5:4b"]');
    await row.getByText("downloading — 40%").waitFor();
    await other.rescript([tags(["llama3.2:3b", "mistral:7b", "qwen3.5:4b"]), show]);
    await row.getByText("Installed").waitFor();
    await wizard.getByRole("button", { name: "✓ Next" }).click();

    await wizard.getByRole("heading", { name: "Choose Your Models" }).waitFor();
    await wizard.getByText("3 models available").waitFor();
    assert.equal(await wizard.getByText(/\(not installed\)/).count(), 0);
    assert.deepEqual(await wizard.locator("select").evaluateAll((all) => all.map((s) => s.value)), [
      "qwen3.5:4b",
      "qwen3.5:4b",
      "qwen3.5:4b",
    ]);
    await wizard.getByRole("button", { name: "Next" }).click();
    await wizard.getByRole("button", { name: "Take me to Tolvan →" }).click();
    await page.getByRole("heading", { name: "Tolvan", level: 1, exact: true }).waitFor();
    assert.equal((await invokeInPage(page, "get_settings")).ollama_base_url, other.base);
    assert.equal((await ai.requests()).filter((r) => r.path === "/api/pull").length, 0);
  } finally {
    await other.stop();
  }
});

test("the settings page connects, remembers each provider's models and keeps a key out of sight", async () => {
  await ai.rescript([tags(["llama3.2:3b", "mistral:7b"]), show, openAiModels]);
  const page = await start(false);
  await page.getByRole("heading", { name: "Tolvan", level: 1, exact: true }).waitFor({ timeout: 15000 });
  await invokeInPage(page, "update_settings", {
    settings: {
      ...(await invokeInPage(page, "get_settings")),
      ollama_base_url: ai.base,
      generation_model: "mistral:7b",
    },
  });
  await page.reload();
  await page.getByRole("heading", { name: "Tolvan", level: 1, exact: true }).waitFor({ timeout: 15000 });
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();

  await page.getByText("Connected — 2 models available").waitFor();
  const chat = page.getByLabel("Chat Model");
  await chat.locator("option", { hasText: "llama3.2:3b (1.9 GB)" }).waitFor({ state: "attached" });
  assert.equal(await chat.inputValue(), "mistral:7b");
  await page.screenshot({ path: SCREENSHOTS + "settings-ai-ollama.png", fullPage: true });

  // To OpenAI: its preset models, and no pickers until it is saved and connected.
  await page.getByRole("radio", { name: /^OpenAI/ }).click();
  await page.getByText("Save settings to connect").waitFor();
  await page.getByText("Add your API key above and test the connection to see available models.").waitFor();
  const key = page.getByLabel("OpenAI API Key");
  assert.equal(await key.getAttribute("type"), "password");
  await key.fill(OPENAI_KEY);
  // Pressed from the keyboard, the button keeps the focus while it tests and after.
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await page.getByText("Connected — 2 models available").waitFor();
  await page.getByRole("button", { name: "Refresh" }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Refresh");
  assert.equal(await page.getByLabel("Chat Model").inputValue(), "gpt-4o");
  assert.equal(await page.getByLabel("Chat Model").locator("option").count(), 8);
  await page.getByText(/no credential store, so keys are kept in a private file/).waitFor();
  await page.screenshot({ path: SCREENSHOTS + "settings-ai-openai.png", fullPage: true });

  // Back to Ollama without saving: the model it had comes back.
  await page.getByRole("radio", { name: /^Ollama/ }).click();
  await page.getByText("Save settings to connect").waitFor();
  // Saved from the keyboard, the button keeps the focus through the save and after it.
  const saveSettings = page.getByRole("button", { name: "Save Settings" });
  await saveSettings.focus();
  await page.keyboard.press("Enter");
  await page
    .getByLabel("Chat Model")
    .locator("option", { hasText: "llama3.2:3b" })
    .waitFor({ state: "attached" });
  assert.equal(await page.getByLabel("Chat Model").inputValue(), "mistral:7b");
  await page.getByText("Unsaved changes").waitFor({ state: "detached" });
  assert.ok(await saveSettings.evaluate((b) => b === document.activeElement), "the focus on Save Settings");

  // The key stayed, in the private file only, and never shows as text.
  await page.reload();
  await page.getByRole("heading", { name: "Tolvan", level: 1, exact: true }).waitFor({ timeout: 15000 });
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("radio", { name: /^OpenAI/ }).click();
  const again = page.getByLabel("OpenAI API Key");
  assert.equal(await again.inputValue(), OPENAI_KEY);
  assert.equal(await again.getAttribute("type"), "password");
  assert.equal((await page.locator("body").innerText()).includes(OPENAI_KEY), false);
  const data = join(tolvan.home, ".local", "share", "Tolvan");
  assert.equal(readFileSync(join(data, "settings.json"), "utf8").includes(OPENAI_KEY), false);
  assert.equal(JSON.parse(readFileSync(join(data, "credentials.json"), "utf8")).openai_api_key, OPENAI_KEY);
  assert.equal(statSync(join(data, "credentials.json")).mode & 0o777, 0o600);
  const sent = (await ai.requests()).filter((r) => r.path === "/v1/models");
  assert.ok(sent.length > 0 && sent.every((r) => r.headers.authorization === `Bearer ${OPENAI_KEY}`));

  // The rebuild control says plainly when this build cannot rebuild yet.
  await page.getByRole("radio", { name: /^Ollama/ }).click();
  await page.getByRole("button", { name: /Advanced Settings/ }).click();
  await page.getByText("No project open").waitFor();
  await page.getByRole("button", { name: "Rebuild Index" }).click();
  await page.getByText("No project open. Open a project first.").waitFor();
  await page.screenshot({ path: SCREENSHOTS + "settings-ai-advanced.png", fullPage: true });

  for (const tab of ["Appearance", "General", "Memory"]) {
    await page.getByRole("tab", { name: tab }).click();
    await page.getByRole("tabpanel", { name: tab }).waitFor();
    await page.screenshot({ path: SCREENSHOTS + `settings-${tab.toLowerCase()}.png`, fullPage: true });
  }
});
