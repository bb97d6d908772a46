// The chat panel against the browser host, with the AI played by the scripted
// Ollama server: a streamed answer, a cancelled one, a character change and
// prose accepted from their cards, a mention chip, and markup kept as text.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, test } from "node:test";
import {
  connectCore,
  ollamaChat,
  ollamaRoute,
  ollamaStatus,
  ollamaStream,
  openProject,
  startBrowser,
  startScriptedAi,
  startTolvan,
  waitFor,
} from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;

let browser;
let ai;
let tolvan;
let core;
let context;
let page;
let projectId;
let scene;
let ada;

const status = ollamaStatus({ embed: true });

/** The router's reading of the message: a question, or a request to change the book. */
const route = (write) => ollamaRoute({ write, title: "Harbour talk" });
/** One answer of the turn itself, streamed as Ollama streams it. */
const stream = (tokens, gap = 0, calls = []) => ollamaStream(tokens, { calls, gapMs: gap });

const panel = () => page.locator(".chat");
const composer = () => panel().getByRole("textbox", { name: "Message" });
const stop = () => panel().getByTitle("Stop generating");

async function send(text) {
  await composer().click();
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

/** The requests of the turn's own answer (not the router's). */
async function answerRequests() {
  return (await ai.requests())
    .filter((r) => r.path === "/api/chat" && !r.body.includes("classify_intent"))
    .map((r) => JSON.parse(r.body));
}

before(async () => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  browser = await startBrowser();
  ai = await startScriptedAi();
  await ai.script([...status, route(false), ollamaChat(stream(["Hello."]))]);
  tolvan = await startTolvan();
  core = await connectCore(tolvan.address);
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", {
    settings: {
      ...settings,
      ollama_base_url: ai.base,
      ollama_read_tools: true,
      ollama_write_tools: true,
    },
  });

  ({ context, page, projectId } = await openProject({ browser, tolvan }, "Harbour Lights", {
    viewport: { width: 1400, height: 900 },
  }));
  await page.locator(".scene-card").first().waitFor();

  const data = await core.invoke("get_workspace_data", { projectId });
  const chapter = data.chapters.find((c) => c.chapter_type === "regular");
  scene = { ...data.scenes.find((s) => s.chapter_id === chapter.id), chapter: chapter.name };
  await core.invoke("write_manuscript", {
    projectId,
    manuscriptPath: scene.manuscript_path,
    content: "<p>Ada walked down to the harbour at dusk.</p><p>The boats knocked together.</p>",
  });
  ada = await core.invoke("add_character", { projectId, name: "Ada", role: "protagonist" });
  await core.invoke("update_character", {
    ...Object.fromEntries(
      [
        "aliases",
        "description",
        "appearance",
        "personality",
        "speakingStyle",
        "backstory",
        "goals",
        "strengths",
        "weaknesses",
        "arcNotes",
      ].map((k) => [k, ""]),
    ),
    projectId,
    id: ada.id,
    name: "Ada",
    role: "protagonist",
    description: "A lighthouse keeper's daughter",
  });

  // The window reopens the project with its prose and cast, in the editor on that scene.
  await page.reload();
  await page.getByRole("heading", { name: "Workspace" }).waitFor({ timeout: 15000 });
  await page.getByRole("button", { name: "Editor", exact: true }).click();
  await page.locator(".editor__manuscript--ready").waitFor();
  await page.getByText("Ada walked down to the harbour at dusk.").waitFor();
  await page.getByTitle("Open AI Chat").click();
  await composer().waitFor();
});

after(async () => {
  core?.close();
  await context?.close();
  await browser?.close();
  await tolvan?.stop();
  await ai?.stop();
});

test("an answer streams into the panel token by token and is kept", async () => {
  await ai.rescript([
    ...status,
    route(false),
    ollamaChat(stream(["The harbour ", "lights ", "were lit ", "at dusk."], 400)),
  ]);
  await send("When are the lights lit?");
  await panel().getByText("When are the lights lit?").waitFor();
  // Part of the answer is shown while the rest is still on its way.
  await panel()
    .getByText(/The harbour/)
    .waitFor({ timeout: 10000 });
  assert.equal(
    await panel()
      .getByText(/at dusk\./)
      .count(),
    0,
  );
  await stop().waitFor();
  await panel().getByText("The harbour lights were lit at dusk.").waitFor({ timeout: 10000 });
  await stop().waitFor({ state: "detached" });

  for (const theme of ["light", "dark"]) {
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    await panel().screenshot({ path: `${SCREENSHOTS}chat-panel-${theme}.png`, animations: "disabled" });
  }
});

test("a cancelled answer stops at once and keeps what had arrived", async () => {
  await ai.rescript([
    ...status,
    route(false),
    ollamaChat(stream(["Storm clouds ", "gathered ", "over the bay."], 1500)),
  ]);
  await send("Tell me about the storm");
  await panel()
    .getByText(/Storm clouds/)
    .waitFor({ timeout: 10000 });
  await stop().click();
  await stop().waitFor({ state: "detached" });
  await panel()
    .getByText(/generation cancelled/)
    .waitFor();
  // The core hung up on the stream rather than reading the rest of it.
  await waitFor(
    async () => (await (await fetch(`${ai.base}/__scripted/disconnects`)).json()).count > 0,
    "the stream to be dropped",
  );
  assert.equal(
    await panel()
      .getByText(/gathered/)
      .count(),
    0,
  );
  // The panel takes the next message.
  await ai.rescript([...status, route(false), ollamaChat(stream(["Calm again."]))]);
  await send("And after?");
  await panel().getByText("Calm again.").waitFor({ timeout: 10000 });
  // The stopped turn's end, with nothing stored, left no empty answer behind.
  const bodies = await panel()
    .locator(".chat-message__body")
    .evaluateAll((all) => all.map((b) => b.innerText.trim()));
  assert.equal(bodies.filter((t) => t === "").length, 0, JSON.stringify(bodies));
});

test("a character change proposed in the chat is accepted from its card", async () => {
  await ai.rescript([
    ...status,
    route(true),
    ollamaChat(
      stream([], 0, [
        ["update_character", { name: "Ada", description: "A lighthouse keeper who fears the sea" }],
      ]),
      stream(["I suggest a sharper description."]),
    ),
  ]);
  await send("Make Ada afraid of the sea");
  const card = panel().locator(".chat-card").filter({ hasText: "Update Character" });
  await card.waitFor({ timeout: 15000 });
  await panel().getByText("I suggest a sharper description.").waitFor();
  // Nothing changes before the writer accepts.
  assert.equal(
    (await core.invoke("get_all_characters", { projectId })).find((c) => c.id === ada.id).description,
    "A lighthouse keeper's daughter",
  );
  await card.getByRole("button", { name: "Accept" }).click();
  await card.getByText("Updated", { exact: true }).waitFor({ timeout: 10000 });
  const after = (await core.invoke("get_all_characters", { projectId })).find((c) => c.id === ada.id);
  assert.equal(after.description, "A lighthouse keeper who fears the sea");
});

test("prose accepted from its card lands in the editor marked as written by the AI", async () => {
  const added = "A gull cried once above the water.";
  await ai.rescript([
    ...status,
    route(true),
    ollamaChat(
      stream([], 0, [
        [
          "insert_into_scene",
          {
            chapter_name: scene.chapter,
            scene_number: 1,
            insert_after: "Ada walked down to the harbour at dusk.",
            content: added,
          },
        ],
      ]),
      stream(["Here is a line for the scene."]),
    ),
  ]);
  const words = async () =>
    Number((await page.locator(".editor__status").innerText()).match(/([\d,]+) words/)[1].replace(",", ""));
  const before = await words();
  await send("Add a gull after the first line");
  const card = panel().locator(".chat-card--prose");
  await card.waitFor({ timeout: 15000 });
  await card.getByText(added).waitFor();
  await card.getByRole("button", { name: "Accept" }).click();
  await card.getByText("Saved").waitFor({ timeout: 10000 });

  const marked = page.locator(".editor-scene__tiptap [data-ai-authored]");
  await marked.filter({ hasText: added }).waitFor({ timeout: 10000 });
  // The writer's own lines stay unmarked, and in order around the new one.
  const text = await page.locator(".editor-scene__tiptap").first().innerText();
  assert.ok(
    text.indexOf("Ada walked down") < text.indexOf(added) &&
      text.indexOf(added) < text.indexOf("The boats knocked"),
    text,
  );
  assert.equal(await marked.filter({ hasText: "Ada walked down" }).count(), 0);
  // The status bar counts the new line at once, not after the project is read again.
  await waitFor(
    async () => (await words()) === before + added.split(" ").length,
    "the word count with the insert",
  );
  const stored = await core.invoke("read_manuscript", { projectId, manuscriptPath: scene.manuscript_path });
  assert.match(stored, new RegExp(`<span data-ai-authored="true">${added}</span>`));
});

test("typing @ offers the cast and sends the chosen name as a mention", async () => {
  await ai.rescript([...status, route(false), ollamaChat(stream(["She keeps the light."]))]);
  await composer().click();
  await page.keyboard.type("What does @Ad");
  const option = panel().getByRole("option").filter({ hasText: "Ada" });
  await option.waitFor({ timeout: 10000 });
  await option.dispatchEvent("mousedown");
  const chip = composer().locator(".chat-chip");
  await chip.waitFor();
  assert.equal(await chip.getAttribute("data-entity-name"), "Ada");
  await page.keyboard.type("do at night?");
  await page.screenshot({ path: `${SCREENSHOTS}chat-mention.png` });
  await page.keyboard.press("Enter");
  await panel().getByText("She keeps the light.").waitFor({ timeout: 10000 });
  // The mentioned character's sheet went along with the question.
  const last = (await answerRequests()).at(-1);
  const prompt = last.messages.map((m) => m.content).join("\n");
  assert.match(prompt, /What does @\[Character:Ada\] do at night\?/);
  assert.match(prompt, /A lighthouse keeper who fears the sea/);
});

test("markup in a message is shown as text and never run", async () => {
  const hostile = '<img src=x onerror="window.__chatHacked = true">';
  await ai.rescript([...status, route(false), ollamaChat(stream([`You wrote ${hostile} there.`]))]);
  await send(`Is this fine? ${hostile}`);
  await panel()
    .getByText(/You wrote/)
    .waitFor({ timeout: 10000 });
  await waitFor(async () => (await panel().getByText(hostile).count()) >= 1, "the markup shown as text");
  assert.equal(await panel().locator("img").count(), 0);
  assert.equal(await page.evaluate(() => window.__chatHacked ?? false), false);
});

test("forty scenes asked for at once: twenty-five are made, fifteen wait as cards", async () => {
  const scenesIn = async () =>
    (await core.invoke("get_workspace_data", { projectId })).scenes.filter(
      (s) => s.chapter_id === scene.chapter_id,
    ).length;
  const before = await scenesIn();
  const calls = Array.from({ length: 40 }, (_, i) => [
    "create_scene",
    { chapter_name: scene.chapter, title: `Tide ${i + 1}` },
  ]);
  await ai.rescript([
    ...status,
    route(true),
    ollamaChat(stream([], 0, calls), stream(["Made a start on the tides."])),
  ]);
  await send("Add forty tide scenes to the chapter");
  await panel().getByText("Made a start on the tides.").waitFor({ timeout: 20000 });
  const cards = panel().locator(".chat-card").filter({ hasText: "New Scene" });
  await waitFor(async () => (await cards.count()) === 15, "fifteen scene cards");
  assert.equal(await scenesIn(), before + 25);
  await panel().getByRole("button", { name: "Accept All (15)" }).click();
  await waitFor(async () => (await scenesIn()) === before + 40, "the fifteen accepted scenes");
});
