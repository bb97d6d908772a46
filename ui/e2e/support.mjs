// Starts `tolvan --serve` in a temporary home and a headless Chromium for the
// end-to-end tests.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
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

export async function startTolvan() {
  const bin = process.env.TOLVAN_BIN ?? new URL("../../build/tolvan", import.meta.url).pathname;
  const home = mkdtempSync(join(tmpdir(), "tolvan-e2e-"));
  const child = spawn(bin, ["--serve", "--port", "0"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: "" },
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
