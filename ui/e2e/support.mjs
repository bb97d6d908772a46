// Starts `tolvan --serve` in a temporary home and a headless Chromium for the
// end-to-end tests.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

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
