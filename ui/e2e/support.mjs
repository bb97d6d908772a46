// Starts `tolvan --serve` in a temporary home and a headless Chromium for the
// end-to-end tests.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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

/**
 * Starts the browser host in a new home. Unless `firstStart` is set, the
 * setup wizard is already done; `env` adds to the host's environment.
 */
export async function startTolvan({ firstStart = false, env = {} } = {}) {
  const bin = process.env.TOLVAN_BIN ?? new URL("../../build/tolvan", import.meta.url).pathname;
  const home = mkdtempSync(join(tmpdir(), "tolvan-e2e-"));
  if (!firstStart) {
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
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function startBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_BIN ?? "/usr/bin/chromium",
    args: CHROMIUM_FLAGS,
  });
  return browser;
}

/**
 * The scripted AI back ends on loopback (tests/scripted): routes are added with
 * `script`, and replaced by `rescript`.
 */
export async function startScriptedAi() {
  const bin =
    process.env.SCRIPTED_AI_SERVER ??
    new URL("../../build/tests/scripted_ai_server", import.meta.url).pathname;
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

/** A client of the bridge of its own, to prepare and read what the core holds. */
export async function connectCore(address) {
  const url = new URL(address);
  const ws = new WebSocket(`ws://${url.host}/bridge?token=${url.searchParams.get("token")}&label=probe`);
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
