// The workspace page through the interface, against the browser host with
// projects made through the welcome page.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { test } from "node:test";
import {
  coreForEachTest,
  createStory,
  dropFile,
  invokeInPage,
  openProject,
  openWindow,
  projectIdOf,
  waitFor,
} from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;
const PNG_1PX =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Each test gets a core of its own: a project left open would be restored in the next.
const app = coreForEachTest();

/** Walks the tour to its end; it starts by itself for every new user. */
async function walkTour(page) {
  const popover = page.locator(".tolvan-tour");
  await popover.waitFor();
  for (let step = 1; step < 7; step++) {
    await popover.getByText(`${step} of 7`).waitFor();
    await popover.getByRole("button", { name: "Next" }).click();
  }
  await popover.getByText("7 of 7").waitFor();
  await popover.getByRole("button", { name: "Done" }).click();
  await popover.waitFor({ state: "detached" });
}

/**
 * A new project on the workspace page. The walkthrough is skipped, or walked
 * to its end with `tour: "walk"`.
 */
async function openWorkspace(name, { tour = "skip" } = {}) {
  const { context, page } = await openProject(app, name, { tour });
  if (tour === "walk") await walkTour(page);
  await page.locator(".scene-card").first().waitFor();
  return { context, page };
}

/** The open project's stored structure, as the core answers it. */
async function workspace(page, name) {
  const id = await projectIdOf(page, name);
  return { id, data: await invokeInPage(page, "get_workspace_data", { projectId: id }) };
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

test("a scene dragged to another chapter is stored there", async () => {
  const { context, page } = await openWorkspace("Drag");
  await page.getByRole("button", { name: "+ Add Scene" }).first().click();
  await page.getByRole("region", { name: /^C1 / }).getByRole("listitem").nth(1).waitFor();
  await page.getByRole("button", { name: "Add chapter" }).click();
  await page.getByRole("region", { name: /^C2 / }).waitFor();
  const c1 = page.getByRole("region", { name: /^C1 / });
  const c2 = page.getByRole("region", { name: /^C2 / });
  await drag(page, c1.getByRole("listitem").first(), c2.getByRole("list"));
  await waitFor(async () => {
    const { data } = await workspace(page, "Drag");
    const chapter2 = data.chapters.find((c) => c.chapter_type !== "front_matter" && c.sort_order === 2);
    return data.scenes.filter((s) => s.chapter_id === chapter2.id).length === 2;
  }, "the dragged scene in chapter 2");
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}workspace-board.png` });
  await context.close();
});

test("a scene card picked up with Space, moved with the arrows and put down with Space", async () => {
  const { context, page } = await openWorkspace("Keys");
  // A chapter keeps its last scene: the first chapter gets a second one to give.
  await page.getByRole("button", { name: "+ Add Scene" }).first().click();
  const c1 = page.getByRole("region", { name: /^C1 / });
  await c1.getByRole("listitem").nth(1).waitFor();
  await page.getByRole("button", { name: "Add chapter" }).click();
  const c2 = page.getByRole("region", { name: /^C2 / });
  await c2.getByRole("listitem").first().waitFor();
  const chapterOf = async (n) => {
    const { data } = await workspace(page, "Keys");
    const chapter = data.chapters.find((c) => c.chapter_type !== "front_matter" && c.sort_order === n);
    return data.scenes.filter((s) => s.chapter_id === chapter.id).length;
  };
  const card = c1.getByRole("listitem").first();

  // Escape puts the card back where it was: nothing reaches the core.
  await card.focus();
  await page.keyboard.press("Space");
  await page.locator(".scene-card.is-dragging").waitFor();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Escape");
  await page.locator(".scene-card.is-dragging").waitFor({ state: "detached" });
  assert.deepEqual([await chapterOf(1), await chapterOf(2)], [2, 1]);

  // Each arrow moves the card a step; it goes right until the next chapter takes it.
  await card.focus();
  await page.keyboard.press("Space");
  await page.locator(".scene-card.is-dragging").waitFor();
  for (let i = 0; i < 40 && !(await c2.evaluate((e) => e.classList.contains("is-drop-target"))); i++)
    await page.keyboard.press("ArrowRight");
  await page.locator(".chapter-column.is-drop-target").waitFor();
  await page.keyboard.press("Space");
  await waitFor(async () => (await chapterOf(2)) === 2, "the scene put down in chapter 2");
  assert.equal(await chapterOf(1), 1);
  await context.close();
});

test("a page of the book pages is never dropped into a chapter", async () => {
  const { context, page } = await openWorkspace("Front");
  await page.getByRole("button", { name: "+ Add Page" }).click();
  await page.getByRole("region", { name: /^BP / }).getByRole("listitem").nth(1).waitFor();
  const before = (await workspace(page, "Front")).data.scenes.map((s) => [s.id, s.chapter_id]);
  const pages = page.getByRole("region", { name: /^BP / });
  await drag(
    page,
    pages.getByRole("listitem").first(),
    page.getByRole("region", { name: /^C1 / }).getByRole("list"),
  );
  // The drop is over once no card is dragged any more; nothing reached the core.
  await page.locator(".scene-card.is-dragging").waitFor({ state: "detached" });
  await pages.getByRole("listitem").nth(1).waitFor();
  const after = (await workspace(page, "Front")).data.scenes.map((s) => [s.id, s.chapter_id]);
  assert.deepEqual(after, before);
  await context.close();
});

test("rename, duplicate, delete and merge through the menus", async () => {
  const { context, page } = await openWorkspace("Menus");
  const c1 = page.getByRole("region", { name: /^C1 / });
  await c1.locator(".chapter-column__header").dblclick();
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
  await card().nth(2).waitFor({ state: "detached" });
  assert.equal(await card().count(), 2);

  await card().first().click();
  await card()
    .nth(1)
    .click({ modifiers: ["Shift"] });
  await card().nth(1).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Merge 2 scenes" }).click();
  await page.getByRole("dialog", { name: "Merge conflicts" }).getByRole("button", { name: "Merge" }).click();
  await waitFor(async () => {
    const { data } = await workspace(page, "Menus");
    const arrival = data.chapters.find((c) => c.name === "Arrival");
    return data.scenes.filter((s) => s.chapter_id === arrival.id).length === 1;
  }, "one scene left in the chapter");
  await context.close();
});

test("the search finds a word inside a scene's manuscript", async () => {
  const { context, page } = await openWorkspace("Search");
  const { id, data } = await workspace(page, "Search");
  const scene = data.scenes.find(
    (s) => data.chapters.find((c) => c.id === s.chapter_id).chapter_type !== "front_matter",
  );
  await invokeInPage(page, "write_manuscript", {
    projectId: id,
    manuscriptPath: scene.manuscript_path,
    content: "<p>The lighthouse keeper slept.</p>",
  });
  // Typed at once after the shortcut: no letter may miss the field.
  await page.keyboard.press("Control+f");
  await page.keyboard.type("lighthouse");
  assert.equal(
    await page.getByPlaceholder("Search scenes, chapters, manuscripts…").inputValue(),
    "lighthouse",
  );
  const result = page.getByRole("option").filter({ hasText: "Manuscript" });
  await result.waitFor();
  assert.match(await result.textContent(), /lighthouse/);
  await context.close();
});

test("a cover image dropped on the book inspector is stored", async () => {
  const { context, page } = await openWorkspace("Cover");
  await page.getByRole("tab", { name: /^B1 / }).click();
  await dropFile(page, page.getByRole("button", { name: /Add Cover Image/ }), "cover.png", PNG_1PX);
  await waitFor(async () => (await workspace(page, "Cover")).data.books[0].cover_image !== "", "the cover");
  await page.getByRole("img", { name: "Cover" }).waitFor();
  await context.close();
});

test("the walkthrough walked by keys alone leaves the focus in the page it showed", async () => {
  const { context, page } = await openWorkspace("Keys Tour", { tour: "keep" });
  const popover = page.locator(".tolvan-tour");
  for (let step = 0; step < 7; step++) {
    // Each step takes Enter once it has moved in, on its own Next (or Done) button.
    await page.locator(`body[data-tour-step="${step}"]`).waitFor();
    await page.locator(".tolvan-tour .driver-popover-next-btn:focus").waitFor();
    await page.keyboard.press("Enter");
  }
  await popover.waitFor({ state: "detached" });
  await waitFor(
    () => page.evaluate(() => document.activeElement?.closest('[data-region="page"]') !== null),
    "the focus in the page",
  );
  await context.close();
});

test("the walkthrough never starts again after it is done", async () => {
  const { context, page } = await openWorkspace("Tour", { tour: "walk" });
  assert.equal((await invokeInPage(page, "get_settings")).walkthrough_completed, true);
  await page.reload();
  await page
    .getByRole("heading", { name: "Tolvan", level: 1 })
    .or(page.getByRole("heading", { name: "Workspace" }))
    .first()
    .waitFor();
  if (await page.getByRole("button", { name: /^Tour/ }).count())
    await page.getByRole("button", { name: /^Tour/ }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
  // Nothing to wait for but the tour's own start delay (1 s): it must not come.
  await assert.rejects(page.locator(".tolvan-tour").waitFor({ timeout: 2000 }));
  await context.close();
});

test("the walkthrough starts by itself for a new user", async () => {
  const { context, page } = await openWindow(app);
  await createStory(page, "Tour", { fileName: null });
  const popover = page.locator(".tolvan-tour");
  await popover.getByText("1 of 7").waitFor();
  assert.match(await popover.textContent(), /Your story's home base/);
  await context.close();
});

test("the outline shows every book", async () => {
  const { context, page } = await openWorkspace("Outline");
  await page.getByRole("button", { name: "Add book" }).click();
  await page.getByRole("tab", { name: /^B2 / }).waitFor();
  await page.getByRole("button", { name: "Outline", exact: true }).click();
  const tree = page.getByRole("region", { name: "Outline" });
  await tree.waitFor();
  const { data } = await workspace(page, "Outline");
  assert.equal(data.books.length, 2);
  for (const [i, book] of data.books.sort((a, b) => a.sort_order - b.sort_order).entries())
    await tree.getByText(`B${i + 1} - ${book.name}`, { exact: true }).waitFor();
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}workspace-outline.png` });
  await context.close();
});

test("a manual update check says that this build looks up no updates", async () => {
  const { context, page } = await openWindow(app);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Help" }).click();
  await page.getByRole("menuitem", { name: /^Check for Updates/ }).click();
  await page.getByText("Updates are not checked in this build.").waitFor();
  assert.equal(await page.getByText("You're on the latest version.").count(), 0);
  await context.close();
});

test("the question that ends the walkthrough can be answered over the tour", async () => {
  const { context, page } = await openWorkspace("Ask", { tour: "keep" });
  const popover = page.locator(".tolvan-tour");
  await popover.getByText("1 of 7").waitFor();
  await popover.getByRole("button", { name: "Next" }).click();
  await popover.getByText("2 of 7").waitFor();
  await page.keyboard.press("Escape");
  const question = page
    .getByRole("alertdialog")
    .filter({ hasText: "Are you sure you want to end the walkthrough?" });
  await question.waitFor();
  // Both answers are the topmost element where they stand, so a click reaches them.
  for (const name of ["Yes", "No"]) {
    const box = await question.getByRole("button", { name }).boundingBox();
    const hit = await page.evaluate(
      ({ x, y }) => globalThis.document.elementFromPoint(x, y)?.closest("button")?.textContent ?? null,
      { x: box.x + box.width / 2, y: box.y + box.height / 2 },
    );
    assert.equal(hit, name);
  }
  await question.getByRole("button", { name: "No" }).click();
  await question.waitFor({ state: "detached" });
  await popover.getByText("2 of 7").waitFor();
  // Escape answers the question; the tour goes on and does not ask again.
  await page.keyboard.press("Escape");
  await question.waitFor();
  // Tab keeps to the question, not to the tour's own controls behind it.
  for (const key of ["Tab", "Shift+Tab", "Shift+Tab"]) {
    await page.keyboard.press(key);
    assert.ok(await question.evaluate((q) => q.contains(document.activeElement)), `${key} in the question`);
  }
  await page.keyboard.press("Escape");
  await question.waitFor({ state: "detached" });
  await popover.getByRole("button", { name: "Next" }).click();
  await popover.getByText("3 of 7").waitFor();
  assert.equal(await question.count(), 0);
  await popover.locator(".driver-popover-close-btn").click();
  await question.getByRole("button", { name: "Yes" }).click();
  await popover.waitFor({ state: "detached" });
  await waitFor(
    async () => (await invokeInPage(page, "get_settings")).walkthrough_completed,
    "the stored flag",
  );
  await context.close();
});

test("the walkthrough leaves no placeholder panel open behind it", async () => {
  const { context, page } = await openWorkspace("Panels", { tour: "walk" });
  assert.equal(await page.locator(".chat-panel").count(), 0);
  await page.reload();
  await page
    .getByRole("heading", { name: "Workspace" })
    .or(page.getByRole("heading", { name: "Tolvan", level: 1 }))
    .first()
    .waitFor();
  const layout = await page.evaluate(() => JSON.parse(localStorage.getItem("tolvan-layout") ?? "{}"));
  assert.notEqual(layout.chatPanelOpen, true);
  await context.close();
});
