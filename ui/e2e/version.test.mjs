import assert from "node:assert/strict";
import { test } from "node:test";
import { coreForFile } from "./support.mjs";

const app = coreForFile();

test("the page shows the version the core answers through the bridge", async () => {
  const page = await app.browser.newPage();
  await page.goto(app.tolvan.address);
  const version = page.getByTestId("app-version");
  await version.filter({ hasText: "1.0.1" }).waitFor({ timeout: 15000 });
  assert.equal(await version.textContent(), "1.0.1");
  // The cookie set on the first load lets a reload without the token through.
  const bare = app.tolvan.address.replace(/\?token=.*/, "");
  const reply = await page.goto(bare);
  assert.equal(reply.status(), 200);
});

test("a page address without the token is refused", async () => {
  const context = await app.browser.newContext();
  const page = await context.newPage();
  const reply = await page.goto(app.tolvan.address.replace(/\?token=.*/, ""));
  assert.equal(reply.status(), 403);
  await context.close();
});
