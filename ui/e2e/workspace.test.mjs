// The workspace page through the interface. These wait for the manuscript
// commands of the core (get_workspace_data, add/move/reorder/merge of scenes,
// search_manuscripts, upload_book_cover ...); enable them when those land.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startBrowser, startTolvan } from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;
const PNG_1PX = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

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

/** A new project on the workspace page; the walkthrough is marked done unless asked otherwise. */
async function openWorkspace(name, { tour = false } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage({ viewport: { width: 1400, height: 860 } });
  await page.goto(tolvan.address);
  await page.getByRole("heading", { name: "Tolvan", level: 1 }).waitFor({ timeout: 15000 });
  if (!tour) await core(page, "update_settings", { settings: { walkthrough_completed: true } }, true);
  await page.getByRole("button", { name: /^Start a new story/ }).click();
  await page.getByPlaceholder("Project name...").fill(name);
  await page.getByRole("button", { name: "Create", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Save" });
  await dialog.waitFor();
  await dialog.getByLabel("File name").fill(`${name}.tolvan`);
  await dialog.getByRole("button", { name: "Save" }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
  return { context, page };
}

/** Calls the core over its own bridge socket, as a script may. */
async function core(page, cmd, args = {}, merge = false) {
  return page.evaluate(
    async ({ cmd, args, merge }) => {
      const url = new URL("/bridge", location.href);
      url.protocol = "ws:";
      url.search = `?token=${new URLSearchParams(location.search).get("token")}&label=script-${Date.now()}`;
      const ws = new WebSocket(url);
      await new Promise((r) => (ws.onopen = r));
      if (merge) {
        ws.send(JSON.stringify({ kind: "invoke", id: 0, cmd: "get_settings" }));
        const current = await new Promise((r) => (ws.onmessage = (m) => r(JSON.parse(m.data).value)));
        args = { settings: { ...current, ...args.settings } };
      }
      ws.send(JSON.stringify({ kind: "invoke", id: 1, cmd, args }));
      const answer = await new Promise((r) => (ws.onmessage = (m) => r(JSON.parse(m.data))));
      ws.close();
      if (!answer.ok) throw new Error(JSON.stringify(answer.error));
      return answer.value;
    },
    { cmd, args, merge },
  );
}

async function workspace(page) {
  const recent = await core(page, "get_recent_projects");
  const id = recent.find((p) => p.was_open_on_quit !== undefined)?.project_id ?? recent[0].project_id;
  return { id, data: await core(page, "get_workspace_data", { projectId: id }) };
}

async function drag(page, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + 10);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 10, a.y + 20, { steps: 4 });
  await page.mouse.move(b.x + b.width / 2, b.y + 10, { steps: 12 });
  await page.mouse.up();
}

test.skip("a scene dragged to another chapter is stored there", async () => {
  const { context, page } = await openWorkspace("Drag");
  await page.getByRole("button", { name: "+ Add Scene" }).nth(1).click();
  await page.getByRole("button", { name: "Add chapter" }).click();
  const c1 = page.getByRole("region", { name: /^C1 / });
  const c2 = page.getByRole("region", { name: /^C2 / });
  await drag(page, c1.getByRole("listitem").first(), c2.getByRole("list"));
  await page.waitForTimeout(300);
  const { data } = await workspace(page);
  const chapter2 = data.chapters.find((c) => c.chapter_type !== "front_matter" && c.sort_order === 2);
  assert.equal(data.scenes.filter((s) => s.chapter_id === chapter2.id).length, 2);
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}workspace-board.png` });
  await context.close();
});

test.skip("a page of the book pages is never dropped into a chapter", async () => {
  const { context, page } = await openWorkspace("Front");
  await page.getByRole("button", { name: "+ Add Page" }).click();
  const before = (await workspace(page)).data.scenes.map((s) => [s.id, s.chapter_id]);
  const pages = page.getByRole("region", { name: /^BP / });
  await drag(
    page,
    pages.getByRole("listitem").first(),
    page.getByRole("region", { name: /^C1 / }).getByRole("list"),
  );
  await page.waitForTimeout(300);
  const after = (await workspace(page)).data.scenes.map((s) => [s.id, s.chapter_id]);
  assert.deepEqual(after, before);
  await context.close();
});

test.skip("rename, duplicate, delete and merge through the menus", async () => {
  const { context, page } = await openWorkspace("Menus");
  const c1 = page.getByRole("region", { name: /^C1 / });
  await c1.locator("header").dblclick();
  await page.getByLabel("Chapter name").fill("Arrival");
  await page.keyboard.press("Enter");
  await page.getByRole("region", { name: "C1 Arrival" }).waitFor();

  const card = () => page.getByRole("region", { name: "C1 Arrival" }).getByRole("listitem");
  await card().first().click({ button: "right" });
  await page.getByRole("menuitem", { name: "Duplicate" }).click();
  await card().nth(1).waitFor();
  await card().first().click({ button: "right" });
  await page.getByRole("menuitem", { name: "Insert after" }).click();
  await card().nth(2).waitFor();

  await card().nth(2).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete", exact: true }).click();
  await page.getByRole("dialog", { name: "Delete scene?" }).getByRole("button", { name: "Delete" }).click();
  await page.waitForTimeout(200);
  assert.equal(await card().count(), 2);

  await card().first().click();
  await card()
    .nth(1)
    .click({ modifiers: ["Shift"] });
  await card().nth(1).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Merge 2 scenes" }).click();
  await page.getByRole("dialog", { name: "Merge conflicts" }).getByRole("button", { name: "Merge" }).click();
  await page.waitForTimeout(300);
  const { data } = await workspace(page);
  const arrival = data.chapters.find((c) => c.name === "Arrival");
  assert.equal(data.scenes.filter((s) => s.chapter_id === arrival.id).length, 1);
  await context.close();
});

test.skip("the search finds a word inside a scene's manuscript", async () => {
  const { context, page } = await openWorkspace("Search");
  const { id, data } = await workspace(page);
  const scene = data.scenes.find(
    (s) => data.chapters.find((c) => c.id === s.chapter_id).chapter_type !== "front_matter",
  );
  await core(page, "write_manuscript", {
    projectId: id,
    manuscriptPath: scene.manuscript_path,
    content: "<p>The lighthouse keeper slept.</p>",
  });
  await page.keyboard.press("Control+f");
  await page.getByPlaceholder("Search scenes, chapters, manuscripts…").fill("lighthouse");
  const result = page.getByRole("option").filter({ hasText: "Manuscript" });
  await result.waitFor();
  assert.match(await result.textContent(), /lighthouse/);
  await context.close();
});

test.skip("a cover image dropped on the book inspector is stored", async () => {
  const { context, page } = await openWorkspace("Cover");
  const image = join(tolvan.home, "cover.png");
  (await import("node:fs")).writeFileSync(image, PNG_1PX);
  await page.getByRole("tab", { name: /^B1 / }).click();
  const drop = page.getByRole("button", { name: /Add Cover Image/ });
  const box = await drop.boundingBox();
  await page.evaluate(
    async ({ image, x, y }) => {
      const url = new URL("/bridge", location.href);
      url.protocol = "ws:";
      url.search = `?token=${new URLSearchParams(location.search).get("token")}&label=dropper`;
      const ws = new WebSocket(url);
      await new Promise((r) => (ws.onopen = r));
      ws.send(
        JSON.stringify({
          kind: "emit",
          event: "tolvan://drag-drop",
          payload: { paths: [image], position: { x, y } },
          target: "main",
        }),
      );
      ws.close();
    },
    { image, x: box.x + box.width / 2, y: box.y + box.height / 2 },
  );
  await page.getByRole("img", { name: "Cover" }).waitFor();
  const { data } = await workspace(page);
  assert.notEqual(data.books[0].cover_image, "");
  await context.close();
});

test.skip("the walkthrough starts once for a new user and never again after it is done", async () => {
  const { context, page } = await openWorkspace("Tour", { tour: true });
  const popover = page.locator(".tolvan-tour");
  await popover.waitFor();
  for (let i = 0; i < 6; i++) await popover.getByRole("button", { name: "Next" }).click();
  await popover.getByRole("button", { name: "Done" }).click();
  await popover.waitFor({ state: "detached" });
  assert.equal((await core(page, "get_settings")).walkthrough_completed, true);
  await page.reload();
  await page.getByRole("button", { name: /^Tour/ }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
  await page.waitForTimeout(1200);
  assert.equal(await popover.count(), 0);
  await context.close();
});

test.skip("the outline shows every book", async () => {
  const { context, page } = await openWorkspace("Outline");
  await page.getByRole("button", { name: "Outline", exact: true }).click();
  await page.getByRole("tree", { name: "Outline" }).waitFor();
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}workspace-outline.png` });
  await context.close();
});

test("a manual update check answers that Tolvan is up to date", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(tolvan.address);
  await page.getByRole("heading", { name: "Tolvan", level: 1 }).waitFor({ timeout: 15000 });
  await page.getByRole("menubar").getByRole("menuitem", { name: "Help" }).click();
  await page.getByRole("menuitem", { name: /^Check for Updates/ }).click();
  await page.getByText("You're on the latest version.").waitFor();
  await context.close();
});
