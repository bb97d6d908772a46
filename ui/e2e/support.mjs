// Starts `tolvan --serve` in a temporary home and a headless Chromium for the
// end-to-end tests.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, afterEach, before, beforeEach } from "node:test";
import { chromium } from "playwright-core";
import WebSocket from "ws";

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

// A user who has been through the setup wizard and kept the default provider: the
// settings file's required keys and the finished setup.
const SET_UP = {
  provider_type: "ollama",
  generation_model: "qwen3.5:9b",
  generation_temperature: 0.4,
  router_model: "qwen3.5:4b",
  router_temperature: 0,
  summarise_model: "qwen3.5:4b",
  ollama_base_url: "http://localhost:11434",
  retrieval_k: 5,
  setup_completed: true,
  embedding_model: "all-MiniLM-L6-v2",
  chunk_size: 1500,
  chunk_overlap: 200,
  conversation_window: 16,
  summarise_after: 18,
};

/** The program under test: TOLVAN_BIN, else the default build's. */
function tolvanBin() {
  return process.env.TOLVAN_BIN ?? new URL("../../build/tolvan", import.meta.url).pathname;
}

/**
 * Starts the browser host in a new home, or in the `home` of another running
 * one (a second copy of the program, which leaves the home in place when it
 * stops). Unless `firstStart` is set, the setup wizard is already done; `env`
 * adds to the host's environment.
 */
export async function startTolvan({ firstStart = false, env = {}, home: shared = null } = {}) {
  const bin = tolvanBin();
  const home = shared ?? mkdtempSync(join(tmpdir(), "tolvan-e2e-"));
  if (!firstStart && !shared) {
    const data = join(home, ".local", "share", "Tolvan");
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, "settings.json"), JSON.stringify(SET_UP, null, 2));
  }
  const child = spawn(bin, ["--serve", "--port", "0"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: "", ...env },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const address = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("tolvan did not print its address")), 15000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/Tolvan is serving at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`tolvan exited with ${code}`)));
  });
  return {
    address,
    home,
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => child.once("exit", r));
      if (!shared) rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function startBrowser(extraFlags = []) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_BIN ?? "/usr/bin/chromium",
    args: [...CHROMIUM_FLAGS, ...extraFlags],
  });
  return browser;
}

/**
 * The scripted AI back ends on loopback (tests/scripted): routes are added with
 * `script`, and replaced by `rescript`.
 */
export async function startScriptedAi() {
  // Beside the program under test, so a build folder other than build/ works.
  const bin = process.env.SCRIPTED_AI_SERVER ?? join(dirname(tolvanBin()), "tests", "scripted_ai_server");
  const child = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("the scripted server did not print its port")), 15000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(/PORT (\d+)/);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.on("exit", (code) => reject(new Error(`the scripted server exited with ${code}`)));
    child.on("error", (error) =>
      reject(new Error(`the scripted server ${bin} did not start: ${error.message}`)),
    );
  });
  const base = `http://127.0.0.1:${port}`;
  const post = async (path, body) => {
    const response = await fetch(base + path, { method: "POST", body: JSON.stringify(body ?? {}) });
    if (!response.ok) throw new Error(`${path}: ${response.status}`);
  };
  return {
    base,
    script: (routes) => post("/__scripted/script", { routes }),
    async rescript(routes) {
      await post("/__scripted/reset");
      await post("/__scripted/script", { routes });
    },
    async requests() {
      return (await fetch(base + "/__scripted/requests")).json();
    },
    async stop() {
      child.stdin.end();
      await new Promise((r) => child.once("exit", r));
    },
  };
}

/**
 * The scripted Ollama's answers to the status checks: one model, installed
 * and able to use tools; with `embed`, an embedding for every text too.
 */
export function ollamaStatus({ model = "qwen3.5:9b", parameterSize = "9B", embed = false } = {}) {
  const routes = [
    {
      method: "GET",
      path: "/api/tags",
      replies: [{ body: { models: [{ name: model, size: 1, details: { parameter_size: parameterSize } }] } }],
    },
    { method: "POST", path: "/api/show", replies: [{ body: { capabilities: ["completion", "tools"] } }] },
  ];
  if (embed)
    routes.push({
      method: "POST",
      path: "/api/embed",
      replies: [{ generate: "ollama_embed_each", dimensions: 16 }],
    });
  return routes;
}

/** The scripted Ollama's chat route, answering with `replies` in turn. */
export const ollamaChat = (...replies) => ({ method: "POST", path: "/api/chat", replies });

/** One whole (unstreamed) Ollama chat answer; `calls` are [name, arguments] pairs. */
export const ollamaAnswer = (content, calls = []) => ({
  generate: "ollama_chat",
  content,
  tool_calls: calls.map(([name, args]) => ({ name, arguments: args })),
});

/** The router's reading of a message: a question, or with `write` a request to change the book. */
export const ollamaRoute = ({ write = false, title = "Chat" } = {}) => ({
  method: "POST",
  path: "/api/chat",
  body_contains: "classify_intent",
  replies: [
    ollamaAnswer("", [
      [
        "classify_intent",
        {
          task_type: "question",
          tone: "conversational",
          retrieval_mode: "semantic",
          search_queries: [],
          structural_refs: [],
          write_action: write,
          title,
        },
      ],
    ]),
  ],
});

/** One answer of the turn itself, streamed as Ollama streams it; `calls` are [name, arguments] pairs. */
export const ollamaStream = (tokens, { calls = [], gapMs = 0 } = {}) => ({
  generate: "ollama_chat_stream",
  tokens,
  gap_ms: gapMs,
  tool_calls: calls.map(([name, args], i) => ({ id: `call_${i}`, name, arguments: args })),
});

let probes = 0;

/**
 * A client of the bridge of its own, to prepare and read what the core holds.
 * Each has a label of its own: the core answers a label's latest socket only.
 */
export async function connectCore(address) {
  const url = new URL(address);
  const label = `probe-${++probes}`;
  const ws = new WebSocket(`ws://${url.host}/bridge?token=${url.searchParams.get("token")}&label=${label}`);
  await new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
  });
  let next = 1;
  const waiting = new Map();
  ws.on("message", (data) => {
    const message = JSON.parse(String(data));
    if (message.kind !== "result") return;
    const done = waiting.get(message.id);
    waiting.delete(message.id);
    if (message.ok) done?.resolve(message.value);
    else done?.reject(new Error(JSON.stringify(message.error)));
  });
  return {
    invoke(cmd, args = {}) {
      const id = next++;
      ws.send(JSON.stringify({ kind: "invoke", id, cmd, args }));
      return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
    },
    close: () => ws.close(),
  };
}

/**
 * Marks the walkthrough as done before the interface starts, for tests that are
 * not about it: the tour would otherwise start over the page they click in.
 */
export async function skipWalkthrough(coreOrAddress) {
  const core = typeof coreOrAddress === "string" ? await connectCore(coreOrAddress) : coreOrAddress;
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", { settings: { ...settings, walkthrough_completed: true } });
  if (core !== coreOrAddress) core.close();
}

/**
 * One browser for the file and a core of its own for each test, in a new home:
 * a project left open by one test would otherwise be restored in the next.
 * Answers the object whose `browser` and `tolvan` the tests use.
 */
export function coreForEachTest(options = {}) {
  const app = { browser: null, tolvan: null };
  before(async () => {
    app.browser = await startBrowser();
  });
  beforeEach(async () => {
    app.tolvan = await startTolvan(options);
  });
  afterEach(async () => {
    await app.tolvan?.stop();
    app.tolvan = null;
  });
  after(async () => {
    await app.browser?.close();
  });
  return app;
}

/**
 * One browser and one core for all the tests of the file; `ready` then
 * prepares what the tests share. (The runner starts a file's own `before`
 * hooks together, so one that needs the core goes here.)
 */
export function coreForFile(options = {}, ready = async () => {}) {
  const app = { browser: null, tolvan: null };
  before(async () => {
    app.tolvan = await startTolvan(options);
    app.browser = await startBrowser();
    await ready(app);
  });
  after(async () => {
    await app.browser?.close();
    await app.tolvan?.stop();
  });
  return app;
}

const VIEWPORT = { width: 1400, height: 860 };

/** Loads `address` in a new page of `context` and waits for the interface to start. */
export async function openPage(context, address) {
  const page = await context.newPage();
  await page.goto(address);
  await homeHeading(page).waitFor({ timeout: 15000 });
  return page;
}

/** A window of its own (a new browser context) on the welcome page. */
export async function openWindow({ browser, tolvan }, { viewport = VIEWPORT } = {}) {
  const context = await browser.newContext({ viewport });
  return { context, page: await openPage(context, tolvan.address) };
}

/** The welcome page's heading, shown once the interface has started. */
export const homeHeading = (page) => page.getByRole("heading", { name: "Tolvan", level: 1 });

/**
 * Start a new story from the welcome page, through the Save dialog to the
 * workspace. `fileName` is typed over the offered name; undefined keeps it and
 * null cancels the dialog, which leaves the project unsaved.
 */
export async function createStory(page, name, { fileName } = {}) {
  await page.getByRole("button", { name: /^Start a new story/ }).click();
  await page.getByPlaceholder("Project name...").fill(name);
  await page.getByRole("button", { name: "Create", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Save" });
  await dialog.waitFor();
  if (fileName === null) {
    await dialog.getByRole("button", { name: "Cancel" }).click();
  } else {
    if (fileName !== undefined) await dialog.getByLabel("File name").fill(fileName);
    await dialog.getByRole("button", { name: "Save", exact: true }).click();
  }
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
}

/**
 * A new project saved as `<name>.tolvan` and open on the workspace page, in a
 * window of its own. The walkthrough is marked done first unless `tour` is
 * kept: it would otherwise start over the page the test clicks in.
 */
export async function openProject(app, name, { viewport, fileName = `${name}.tolvan`, tour = "skip" } = {}) {
  if (tour === "skip") await skipWalkthrough(app.tolvan.address);
  const { context, page } = await openWindow(app, { viewport });
  await createStory(page, name, { fileName });
  return { context, page, projectId: await projectIdOf(page, name) };
}

/** A page's button in the navigation column. */
export const nav = (page, name) =>
  page.getByRole("navigation", { name: "Pages" }).getByRole("button", { name, exact: true });

/** The id of the recent project called `name`. */
export async function projectIdOf(page, name) {
  return (await invokeInPage(page, "get_recent_projects")).find((p) => p.name === name).project_id;
}

/**
 * Calls the core over a bridge socket of the page's own, as a script may; its
 * label is unique, since a socket with a label in use closes the older one.
 */
export async function invokeInPage(page, cmd, args = {}) {
  return page.evaluate(
    async ({ cmd, args }) => {
      const url = new URL("/bridge", location.href);
      url.protocol = "ws:";
      url.search = `?token=${new URLSearchParams(location.search).get("token")}&label=script-${Date.now()}-${Math.random().toString(36).slice(2)}`;
      const ws = new WebSocket(url);
      await new Promise((r) => (ws.onopen = r));
      ws.send(JSON.stringify({ kind: "invoke", id: 1, cmd, args }));
      const answer = await new Promise((r) => (ws.onmessage = (m) => r(JSON.parse(m.data))));
      ws.close();
      if (!answer.ok) throw new Error(JSON.stringify(answer.error));
      return answer.value;
    },
    { cmd, args },
  );
}

/** Polls `check` until it answers something true. */
export async function waitFor(check, what, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Drops a file, as a file manager would, at the middle of `target`. */
export async function dropFile(page, target, name, base64) {
  const box = await target.boundingBox();
  await page.evaluate(
    ({ name, base64, x, y }) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], name));
      for (const type of ["dragover", "drop"]) {
        window.dispatchEvent(
          new DragEvent(type, {
            dataTransfer: transfer,
            clientX: x,
            clientY: y,
            bubbles: true,
            cancelable: true,
          }),
        );
      }
    },
    { name, base64, x: box.x + box.width / 2, y: box.y + box.height / 2 },
  );
}
