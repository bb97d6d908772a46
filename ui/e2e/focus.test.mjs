// The keyboard alone through every dialog that used to lose it: the import
// wizard and the setup wizard step by step, a question that deletes work,
// the chat, the brainstorm and the reference window. At each step the focus
// is inside what is shown, Tab stays there, Escape closes it and the focus
// goes back to where the writer was; an action that finishes goes on in what
// it opened. The wizards' steps are audited for accessibility on the way.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { auditThemes, findingsTable } from "./audit.mjs";
import {
  connectCore,
  createStory,
  dropFile,
  homeHeading,
  nav,
  ollamaAnswer,
  ollamaChat,
  ollamaStatus,
  openProject,
  openWindow,
  skipWalkthrough,
  startBrowser,
  startScriptedAi,
  startTolvan,
  waitFor,
} from "./support.mjs";

let browser;
let ai;
let tolvan;

before(async () => {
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

/** The focused element as the tests read it: its name and the layers around it. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { name: null };
    return {
      name: (el.getAttribute("aria-label") ?? el.textContent ?? "").trim(),
      tag: el.tagName.toLowerCase(),
      role: el.getAttribute("role"),
      checked: el.getAttribute("aria-checked"),
      importWizard: el.closest(".import-wizard") !== null,
      importStep: el.closest(".import-wizard__body") !== null,
      setupWizard: el.closest(".wizard") !== null,
      page: el.closest('[data-region="page"]') !== null,
      chat: el.closest(".chat") !== null,
      brainstorm: el.closest(".brainstorm-backdrop") !== null,
      question: el.closest('[role="alertdialog"]')?.textContent ?? null,
    };
  });

/** Presses Tab until the focused control's name matches, as a writer looking for it would. */
async function tabTo(page, match, limit = 60) {
  for (let i = 0; i < limit; i++) {
    const f = await focused(page);
    if (f.name !== null && (typeof match === "string" ? f.name === match : match.test(f.name))) return f;
    await page.keyboard.press("Tab");
  }
  throw new Error(`Tab never reached ${match}`);
}

/** Waits until the focus satisfies `check`; answers where it is. */
async function focusWhere(page, check, what) {
  let last = null;
  try {
    await waitFor(async () => check((last = await focused(page))), what, 10000);
  } catch (failure) {
    throw new Error(`${failure.message}; the focus is on ${JSON.stringify(last)}`);
  }
  return last;
}

/** Tab, pressed `times` times, never leaves `inside`. */
async function tabStaysIn(page, inside, times = 12) {
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
    const f = await focused(page);
    assert.ok(inside(f), `Tab ${i + 1} went to ${JSON.stringify(f)}`);
  }
}

const extraction = (content) => ({
  body: {
    model: "scripted",
    created_at: "2025-01-01T00:00:00.000000Z",
    message: { role: "assistant", content: JSON.stringify(content) },
    done: true,
    done_reason: "stop",
  },
});
const IMPORT_ROUTES = [
  { method: "GET", path: "/api/tags", replies: [{ body: { models: [{ name: "qwen3.5:4b", size: 1 }] } }] },
  { method: "POST", path: "/api/show", replies: [{ body: { capabilities: ["completion", "tools"] } }] },
  {
    method: "POST",
    path: "/api/chat",
    body_contains: "Extract ALL named characters",
    replies: [
      extraction([{ name: "Ada Quill", role: "protagonist", description: "The keeper", mentions: 2 }]),
    ],
  },
  {
    method: "POST",
    path: "/api/chat",
    body_contains: "Extract locations, plot-critical items",
    replies: [extraction({ locations: [], items: [], events: [] })],
  },
  {
    method: "POST",
    path: "/api/chat",
    body_contains: "Extract the key character relationships",
    replies: [extraction([])],
  },
];

test("the import wizard by keys alone: every step holds the focus, Escape closes, the card gets it back", async () => {
  await ai.rescript(IMPORT_ROUTES);
  tolvan = await startTolvan();
  const core = await connectCore(tolvan.address);
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", {
    settings: {
      ...settings,
      ollama_base_url: ai.base,
      summarise_model: "qwen3.5:4b",
      walkthrough_completed: true,
    },
  });
  core.close();
  // In the home folder, where the open dialog starts.
  writeFileSync(
    join(tolvan.home, "The Lamp.md"),
    "# Chapter 1: The Lamp\n\nAda Quill trims the wick.\n\n# Chapter 2: The Gale\n\nAda Quill watches the glass fall.\n",
  );
  const { context, page } = await openWindow({ browser, tolvan }, { viewport: { width: 1280, height: 860 } });
  const wizard = page.getByRole("dialog", { name: "Import Manuscript" });
  const card = /^Import a manuscript/;
  const findings = [];
  const inWizard = (f) => f.importWizard === true;

  // Opened and closed at once on its first step.
  await tabTo(page, card);
  await page.keyboard.press("Enter");
  await wizard.waitFor();
  await focusWhere(page, (f) => f.importStep, "the focus on the upload step");
  await tabStaysIn(page, inWizard);
  findings.push(...(await auditThemes(page, "import upload step")));
  await page.keyboard.press("Escape");
  await wizard.waitFor({ state: "detached" });
  await focusWhere(page, (f) => card.test(f.name ?? ""), "the focus back on the card");

  // Upload: the drop zone takes the focus and opens the file dialog.
  const upload = async () => {
    await focusWhere(page, (f) => f.importStep, "the focus on the upload step");
    await tabTo(page, /^Click or drag a manuscript file here/);
    await page.keyboard.press("Enter");
    const open = page.getByRole("dialog", { name: "Open" });
    await open.getByRole("button", { name: "The Lamp.md" }).waitFor();
    findings.push(...(await auditThemes(page, "open dialog")));
    await tabTo(page, "The Lamp.md");
    await page.keyboard.press("Enter");
    await tabTo(page, "Open");
    await page.keyboard.press("Enter");
    await wizard.getByRole("button", { name: "Create Project" }).waitFor({ timeout: 15000 });
    await focusWhere(page, (f) => f.importStep, "the focus on the structure step");
  };
  await page.keyboard.press("Enter");
  await upload();

  // Back from Structure leads to Upload with the focus on its step, and the file can be chosen again.
  await tabTo(page, "Back", 80);
  await page.keyboard.press("Enter");
  await wizard.getByRole("button", { name: /^Click or drag a manuscript file here/ }).waitFor();
  await upload();

  // Structure: Escape asks first, and Enter keeps the import going.
  await tabStaysIn(page, inWizard);
  findings.push(...(await auditThemes(page, "import structure step")));
  // From a button: a field keeps Escape for its own edit.
  await tabTo(page, "Create Project", 80);
  await page.keyboard.press("Escape");
  const question = page.getByRole("alertdialog", { name: "Cancel import?" });
  await question.waitFor();
  await focusWhere(
    page,
    (f) => f.name === "Continue importing",
    "the focus on the button that keeps the import",
  );
  findings.push(...(await auditThemes(page, "import cancel question")));
  await page.keyboard.press("Enter");
  await question.waitFor({ state: "detached" });
  await focusWhere(page, (f) => f.name === "Create Project", "the focus back where the question was asked");

  // Save: the project is made; the file is saved through the dialog by keys.
  await page.keyboard.press("Enter");
  await wizard.getByRole("heading", { name: "Save Your Project" }).waitFor({ timeout: 15000 });
  await focusWhere(page, (f) => f.importStep, "the focus on the save step");
  findings.push(...(await auditThemes(page, "import save step")));
  await tabTo(page, "Choose Save Location");
  await page.keyboard.press("Enter");
  const save = page.getByRole("dialog", { name: "Save" });
  await save.waitFor();
  // The dialog focuses its name field once shown: Enter before that would go to the wizard behind.
  await focusWhere(page, (f) => f.tag === "input" && !f.importWizard, "the focus in the file name");
  // No project file in the folder yet: the list says so.
  findings.push(...(await auditThemes(page, "save dialog")));
  await page.keyboard.press("Enter");
  await save.waitFor({ state: "detached" });
  await focusWhere(page, inWizard, "the focus back in the wizard after the save dialog");
  await wizard
    .getByRole("button", { name: "Analyse Manuscript", disabled: false })
    .waitFor({ timeout: 15000 });

  // Analyse, then review.
  await tabTo(page, "Analyse Manuscript");
  await page.keyboard.press("Enter");
  await wizard.getByRole("button", { name: "Accept & Finish" }).waitFor({ timeout: 30000 });
  await focusWhere(page, (f) => f.importStep, "the focus on the review step");
  await tabStaysIn(page, inWizard);
  findings.push(...(await auditThemes(page, "import review step")));

  // Done: Escape closes at once, and the focus is back on the card.
  await tabTo(page, "Accept & Finish", 80);
  await page.keyboard.press("Enter");
  await wizard.getByRole("heading", { name: "Import Complete" }).waitFor({ timeout: 15000 });
  await focusWhere(page, (f) => f.importStep, "the focus on the done step");
  findings.push(...(await auditThemes(page, "import done step")));
  await page.keyboard.press("Escape");
  await wizard.waitFor({ state: "detached" });
  await focusWhere(page, (f) => card.test(f.name ?? ""), "the focus back on the card");

  assert.equal(findings.length, 0, `\n${findingsTable(findings)}`);
  await context.close();
});

const wizardTags = (names) => ({
  method: "GET",
  path: "/api/tags",
  replies: [
    { body: { models: names.map((name) => ({ name, size: 1, details: { parameter_size: "4B" } })) } },
  ],
});
const wizardShow = {
  method: "POST",
  path: "/api/show",
  replies: [{ body: { capabilities: ["completion", "tools"] } }],
};

test("the setup wizard by keys alone: each step starts at its first control or selected choice, keeps Tab inside, and ends on the welcome page's first action", async () => {
  // No model installed at first, so there is something to install.
  await ai.rescript([wizardTags([]), wizardShow]);
  tolvan = await startTolvan({
    firstStart: true,
    env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/tolvan-e2e-bus", DISPLAY: "" },
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  await page.goto(tolvan.address);
  const wizard = page.getByRole("main", { name: "Setup wizard" });
  const inWizard = (f) => f.setupWizard === true;
  const findings = [];
  const step = async (name, check) => {
    await focusWhere(page, (f) => inWizard(f) && check(f), `the focus at the start of ${name}`);
    await tabStaysIn(page, inWizard, 6);
    // The step's cards fade in: the audit reads their colours once they are shown.
    await page.waitForFunction(() =>
      document
        .getAnimations()
        .every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
    );
    findings.push(...(await auditThemes(page, `setup wizard ${name}`)));
  };

  await wizard.getByText("Where ideas become incredible stories.").waitFor({ timeout: 15000 });
  await step("welcome", (f) => f.name === "Let's Begin →");
  // At the first start there is nothing behind the wizard for Escape to go back to.
  await page.keyboard.press("Escape");
  assert.equal(await wizard.count(), 1);
  await tabTo(page, "Let's Begin →");
  await page.keyboard.press("Enter");

  await wizard.getByText("Would you like to use AI in Tolvan?").waitFor();
  await step("AI question", (f) => f.name === "Yes, let's set it up");
  await tabTo(page, "Yes, let's set it up");
  await page.keyboard.press("Enter");

  // A radio group: the focus starts on the selected provider, and the arrows move the
  // selection with it, round the group, choosing nothing until Enter.
  await wizard.getByRole("heading", { name: "Choose your AI partner" }).waitFor();
  const selectedProvider = /^Ollama/;
  await step("providers", (f) => f.role === "radio" && selectedProvider.test(f.name) && f.checked === "true");
  await tabTo(page, selectedProvider);
  const providers = wizard.getByRole("radiogroup", { name: "AI provider" });
  for (const [key, name] of [
    ["ArrowDown", /^Tolvan Subscription/],
    ["ArrowRight", /^Anthropic/],
    ["ArrowUp", /^Tolvan Subscription/],
    ["ArrowLeft", selectedProvider],
  ]) {
    await page.keyboard.press(key);
    await focusWhere(page, (f) => name.test(f.name) && f.checked === "true", `${key} to ${name}`);
    assert.equal(await providers.getByRole("radio", { checked: true }).count(), 1);
  }
  assert.equal(await wizard.getByRole("heading", { name: "Choose your AI partner" }).count(), 1);
  await page.keyboard.press("Enter");

  // The address field focuses itself, and keeps the focus.
  await wizard.getByRole("heading", { name: "Connect Ollama" }).waitFor();
  await focusWhere(page, (f) => f.tag === "input", "the focus in the address field");
  // A connection that fails leaves the focus on Connect, busy while it tries,
  // for the writer to mend the address and try again.
  await page.keyboard.press("Control+A");
  await page.keyboard.type("http://127.0.0.1:9");
  await tabTo(page, "Connect");
  await page.keyboard.press("Enter");
  await wizard.getByRole("alert").waitFor({ timeout: 15000 });
  await focusWhere(page, (f) => f.name === "Connect", "the focus on Connect after a failed check");
  for (let i = 0; i < 6 && (await focused(page)).tag !== "input"; i++) await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Control+A");
  await page.keyboard.type(ai.base);
  await tabTo(page, "Connect");
  await page.keyboard.press("Enter");
  await wizard.getByRole("button", { name: "Next" }).waitFor({ timeout: 15000 });
  findings.push(...(await auditThemes(page, "setup wizard connect")));
  await tabTo(page, "Next");
  await page.keyboard.press("Enter");

  await wizard.getByRole("heading", { name: "Install Models" }).waitFor();
  await step("models to install", (f) => f.role === "radio" && f.checked === "true");
  // The focus stays on Install Models while it downloads, then on the button
  // it becomes (this server installs nothing).
  await tabTo(page, "Install Models");
  // The check after the install finds every tier's models, so the model step
  // can go on whatever the machine's memory.
  await ai.rescript([wizardTags(["qwen3.5:4b", "qwen3.5:9b", "qwen3.5:27b"]), wizardShow]);
  await page.keyboard.press("Enter");
  await wizard.getByRole("button", { name: "Retry Failed" }).waitFor({ timeout: 15000 });
  await focusWhere(page, (f) => f.name === "Retry Failed", "the focus on Retry Failed");
  // Back and Next again offer the sizes and Skip anew.
  await tabTo(page, "Back");
  await page.keyboard.press("Enter");
  await tabTo(page, "Next");
  await page.keyboard.press("Enter");
  await wizard.getByRole("heading", { name: "Install Models" }).waitFor();
  await tabTo(page, "Skip");
  await page.keyboard.press("Enter");

  await wizard.getByRole("heading", { name: "Choose Your Models" }).waitFor();
  await step("model choice", () => true);
  await tabTo(page, "Next");
  await page.keyboard.press("Enter");

  // The last step opens on its finishing button: Enter goes on, not back.
  await wizard.getByText("You're all set!").waitFor();
  await step("ready", (f) => f.name === "Take me to Tolvan →");
  await tabTo(page, "Take me to Tolvan →");
  await page.keyboard.press("Enter");
  await homeHeading(page).waitFor();
  // The welcome page takes the focus on its first action, not on the corner's Settings.
  await focusWhere(page, (f) => /^Start a new story/.test(f.name), "the focus on Start a new story");

  assert.equal(findings.length, 0, `\n${findingsTable(findings)}`);
  await context.close();
});

test("a question that deletes work opens on Cancel, and a project open elsewhere says why it stays", async () => {
  tolvan = await startTolvan();
  await skipWalkthrough(tolvan.address);
  const app = { browser, tolvan };
  // Never saved to a file: removing it would delete the writer's work.
  const first = await openWindow(app);
  await createStory(first.page, "Loose Page", { fileName: null });
  // A window of its own label, as the desktop opens a second one: the page that
  // starts as "main" takes the first window's bridge.
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  const address = new URL(tolvan.address);
  address.searchParams.set("label", "second");
  await page.goto(address.toString());
  await homeHeading(page).waitFor({ timeout: 15000 });
  const remove = "Remove Loose Page";
  await page.getByRole("button", { name: remove }).waitFor();

  await tabTo(page, remove);
  await page.keyboard.press("Enter");
  const notice = page.getByRole("alertdialog", { name: "Remove Project" });
  await notice.getByText(/^"Loose Page" is open in another window\. Close it there first/).waitFor();
  await page.keyboard.press("Enter");
  await notice.waitFor({ state: "detached" });
  await first.context.close();

  await tabTo(page, remove);
  await page.keyboard.press("Enter");
  await notice.getByText(/has never been saved to a file/).waitFor();
  const f = await focusWhere(page, (x) => x.question !== null, "the focus in the question");
  assert.equal(f.name, "Cancel");
  assert.equal(await notice.getByRole("button", { name: "Delete Project" }).count(), 1);
  assert.equal(await notice.getByRole("button", { name: "Yes" }).count(), 0);
  await page.keyboard.press("Enter");
  await notice.waitFor({ state: "detached" });
  await page.getByRole("button", { name: /^Loose Page/ }).waitFor();
  await focusWhere(page, (x) => x.name === remove, "the focus back on the ×");
  await context.close();
});

test("the chat opened with the mouse takes the focus, so Escape closes it", async () => {
  tolvan = await startTolvan();
  const { context, page } = await openProject({ browser, tolvan }, "Chat Focus");
  const open = page.getByRole("button", { name: "Open AI Chat" });
  await open.click();
  const chat = page.getByRole("complementary", { name: "Chat" });
  await chat.waitFor();
  await focusWhere(page, (f) => f.name !== null, "the focus in the chat");
  assert.ok(await chat.evaluate((el) => el.contains(document.activeElement)), "the chat holds the focus");
  assert.equal(await chat.getByRole("button", { name: "Close chat" }).count(), 1);
  await page.keyboard.press("Escape");
  await chat.waitFor({ state: "detached" });
  await focusWhere(page, (f) => f.name === "Open AI Chat", "the focus back on the chat's button");
  await context.close();
});

test("the reference window opens and closes by keys", async () => {
  tolvan = await startTolvan();
  const { context, page, projectId } = await openProject({ browser, tolvan }, "Reference Keys");
  const core = await connectCore(tolvan.address);
  await core.invoke("add_world_entry", { projectId, name: "The Tide Laws", category: "lore" });
  core.close();
  await nav(page, "Worldbuilding").click();
  await page.getByRole("button", { name: /^The Tide Laws/ }).click();
  await tabTo(page, "Open Reference ↗");
  const [reference] = await Promise.all([context.waitForEvent("page"), page.keyboard.press("Enter")]);
  await reference.getByRole("heading", { name: "The Tide Laws", level: 1 }).waitFor();
  await tabTo(reference, "Close reference", 6);
  const closed = reference.waitForEvent("close");
  // The window goes while the key is still being pressed in it.
  await reference.keyboard.press("Escape").catch(() => {});
  await closed;
  await context.close();
});

/** A new core whose AI is the scripted Ollama, on the welcome page. */
async function withScriptedAi(settings = {}) {
  tolvan = await startTolvan();
  const core = await connectCore(tolvan.address);
  const stored = await core.invoke("get_settings");
  await core.invoke("update_settings", {
    settings: { ...stored, ollama_base_url: ai.base, walkthrough_completed: true, ...settings },
  });
  core.close();
  return openWindow({ browser, tolvan }, { viewport: { width: 1280, height: 860 } });
}

/** Waits until the focus is in the page region, and still there once the page has loaded what it shows. */
async function focusStaysInPage(page, loaded, what) {
  await focusWhere(page, (f) => f.page, what);
  await loaded.waitFor({ timeout: 15000 });
  await focusWhere(page, (f) => f.page, `${what}, once loaded`);
}

// Each finishing action, by keys: the control it was started from is gone
// with what it closed, and the focus goes on in what the action opened.
const FINISHING = [
  {
    name: "a project opened from Recent",
    async run() {
      tolvan = await startTolvan();
      const { context, page } = await openProject({ browser, tolvan }, "Quay Lamps");
      await nav(page, "Projects").click();
      await homeHeading(page).waitFor();
      await tabTo(page, /^Quay Lamps/);
      await page.keyboard.press("Enter");
      await focusStaysInPage(page, page.locator(".scene-card").first(), "the focus in the workspace");
      return context;
    },
  },
  {
    // The page stays the workspace while one project makes way for the other.
    name: "another project opened by Ctrl+O from an open one",
    async run() {
      tolvan = await startTolvan();
      const core = await connectCore(tolvan.address);
      const other = await core.invoke("create_project", { name: "Mill Race" });
      await core.invoke("save_project_as", {
        projectId: other.project_id,
        filePath: join(tolvan.home, "Mill Race.tolvan"),
      });
      await core.invoke("close_project", { projectId: other.project_id });
      core.close();
      const { context, page } = await openProject({ browser, tolvan }, "Quay Lamps");
      await tabTo(page, "Board");
      await page.keyboard.press("Control+o");
      const open = page.getByRole("dialog", { name: "Open" });
      await open.waitFor();
      await tabTo(page, "Mill Race.tolvan");
      await page.keyboard.press("Enter");
      await tabTo(page, "Open");
      await page.keyboard.press("Enter");
      await open.waitFor({ state: "detached" });
      await page
        .getByRole("button", { name: /^Mill Race/ })
        .first()
        .waitFor({ timeout: 15000 });
      await focusStaysInPage(page, page.locator(".scene-card").first(), "the focus in the other project");
      return context;
    },
  },
  {
    name: "Open Project at the end of the import wizard",
    async run() {
      await ai.rescript(ollamaStatus());
      const { context, page } = await withScriptedAi();
      await page.getByRole("button", { name: /^Import a manuscript/ }).click();
      const wizard = page.getByRole("dialog", { name: "Import Manuscript" });
      const zone = wizard.getByTestId("import-drop-zone");
      await zone.waitFor();
      const text =
        "# Chapter 1: The Weir\n\nBram shuts the sluice.\n\n# Chapter 2: The Mill\n\nBram hears the wheel.\n";
      await dropFile(page, zone, "The Weir.md", Buffer.from(text).toString("base64"));
      await wizard.getByRole("button", { name: "Create Project" }).click({ timeout: 15000 });
      await wizard.getByRole("button", { name: "Choose Save Location" }).click({ timeout: 15000 });
      await page
        .getByRole("dialog", { name: "Save" })
        .getByRole("button", { name: "Save", exact: true })
        .click();
      await wizard.getByRole("button", { name: "Skip Analysis", disabled: false }).click({ timeout: 15000 });
      await wizard.getByRole("heading", { name: "Import Complete" }).waitFor({ timeout: 15000 });
      await tabTo(page, "Open Project");
      await page.keyboard.press("Enter");
      await wizard.waitFor({ state: "detached" });
      await focusStaysInPage(page, page.locator(".scene-card").first(), "the focus in the imported project");
      return context;
    },
  },
  {
    name: "Escape and Discard Chat in the brainstorm",
    async run() {
      await ai.rescript([
        ...ollamaStatus(),
        ollamaChat(ollamaAnswer("What kind of story are you thinking about?")),
      ]);
      const { context, page } = await withScriptedAi();
      const card = /^Build a story with AI/;
      await tabTo(page, card);
      await page.keyboard.press("Enter");
      const view = page.getByRole("dialog", { name: "New from AI Chat" });
      await view.getByText("What kind of story are you thinking about?").waitFor({ timeout: 15000 });
      await focusWhere(page, (f) => f.brainstorm, "the focus in the brainstorm");
      // Escape asks first, as "×" does: a conversation is there to lose.
      const question = page.getByRole("alertdialog", { name: "Close Chat" });
      await page.keyboard.press("Escape");
      await question.waitFor();
      await focusWhere(page, (f) => f.name === "Cancel", "the focus on the button that keeps the chat");
      await page.keyboard.press("Escape");
      await question.waitFor({ state: "detached" });
      await focusWhere(page, (f) => f.brainstorm, "the focus back in the brainstorm");
      await page.keyboard.press("Escape");
      await tabTo(page, "Discard Chat");
      await page.keyboard.press("Enter");
      await view.waitFor({ state: "detached" });
      await focusWhere(page, (f) => card.test(f.name ?? ""), "the focus back on the card");
      return context;
    },
  },
  {
    name: "a brainstorm message, while its reply comes and after",
    async run() {
      const reply = {
        body: {
          model: "scripted",
          created_at: "2025-01-01T00:00:00.000000Z",
          message: { role: "assistant", content: "Who keeps the lamp lit?" },
          done: true,
          done_reason: "stop",
        },
        // Long enough to look at the focus while the dots show.
        stall_ms: 3000,
      };
      await ai.rescript([...ollamaStatus(), ollamaChat(ollamaAnswer("What is your story about?"), reply)]);
      const { context, page } = await withScriptedAi();
      await page.getByRole("button", { name: /^Build a story with AI/ }).click();
      const view = page.getByRole("dialog", { name: "New from AI Chat" });
      const field = view.getByPlaceholder("Tell me about your book idea...");
      const inField = (f) => f.brainstorm && f.tag === "textarea";
      await view.getByText("What is your story about?").waitFor({ timeout: 15000 });
      await focusWhere(page, inField, "the focus in the text box");
      await page.keyboard.type("A lighthouse on a drowned coast.");
      await page.keyboard.press("Enter");
      await view.getByLabel("Thinking").waitFor();
      // Read together with the dots, so the reply's end cannot answer for the wait,
      // and after two frames: a field that lost its focus lets it go at a rendering.
      const during = await page.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return {
          focus: document.activeElement?.getAttribute("placeholder"),
          thinking: document.querySelector(".brainstorm__thinking") !== null,
        };
      });
      assert.deepEqual(during, { focus: "Tell me about your book idea...", thinking: true });
      assert.equal(await field.getAttribute("aria-disabled"), "true");
      await view.getByText("Who keeps the lamp lit?").waitFor({ timeout: 15000 });
      await focusWhere(page, inField, "the focus in the text box after the reply");
      await page.keyboard.type("Mara does.");
      assert.equal(await field.inputValue(), "Mara does.");
      return context;
    },
  },
  {
    name: "a click on the chat's disabled message field",
    async run() {
      // No model: the message field takes no text and no focus.
      const { context, page } = await withScriptedAi({ provider_type: "none" });
      await createStory(page, "Still Water");
      const open = page.getByRole("button", { name: "Open AI Chat" });
      await open.click();
      const chat = page.getByRole("complementary", { name: "Chat" });
      const field = chat.getByRole("textbox", { name: "Message" });
      await field.waitFor();
      assert.equal(await field.getAttribute("contenteditable"), "false");
      await field.click();
      await focusWhere(page, (f) => f.chat, "the focus left in the chat");
      await page.keyboard.press("Escape");
      await chat.waitFor({ state: "detached" });
      await focusWhere(page, (f) => f.name === "Open AI Chat", "the focus back on the chat's button");
      return context;
    },
  },
];

for (const row of FINISHING)
  test(`the focus after ${row.name}`, async () => {
    const context = await row.run();
    await context.close();
  });

test("an item of the menu bar that opens nothing leaves the focus where the writer was", async () => {
  tolvan = await startTolvan();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(tolvan.address);
  await homeHeading(page).waitFor({ timeout: 15000 });
  const card = /^Start a new story/;
  await page.getByRole("button", { name: card }).focus();
  await page.getByRole("menubar").getByRole("menuitem", { name: "Help" }).click();
  await page.getByRole("menuitem", { name: /^Check for Updates/ }).click();
  await page.getByText("Updates are not checked in this build.").waitFor();
  await focusWhere(page, (f) => card.test(f.name ?? ""), "the focus back on the card");
  await context.close();
});
