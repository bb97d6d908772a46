import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startBrowser, startTolvan } from "./support.mjs";

let tolvan;
let browser;

before(async () => {
  tolvan = await startTolvan();
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await tolvan?.stop();
});

test("the page shows the version the core answers through the bridge", async () => {
  const page = await browser.newPage();
  await page.goto(tolvan.address);
  const version = page.getByTestId("app-version");
  await version.filter({ hasText: "1.0.1" }).waitFor({ timeout: 15000 });
  assert.equal(await version.textContent(), "1.0.1");
  // The cookie set on the first load lets a reload without the token through.
  const bare = tolvan.address.replace(/\?token=.*/, "");
  const reply = await page.goto(bare);
  assert.equal(reply.status(), 200);
});

test("a page address without the token is refused", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const reply = await page.goto(tolvan.address.replace(/\?token=.*/, ""));
  assert.equal(reply.status(), 403);
  await context.close();
});
