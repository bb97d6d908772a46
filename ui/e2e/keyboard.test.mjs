// What a double-click or a pointer does, done from the keyboard alone: renaming
// on the board and the timeline, choosing characters for a relationship,
// scrolling the reference window, and walking the tour with the arrow keys.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import {
  connectCore,
  coreForFile,
  invokeInPage,
  nav,
  ollamaStatus,
  openProject,
  startScriptedAi,
  startTolvan,
  waitFor,
} from "./support.mjs";

const app = coreForFile();

const focused = (page) => page.evaluate(() => document.activeElement?.className ?? "");

test("renames, pickers and the reference window answer the keyboard", async () => {
  const { context, page, projectId } = await openProject(app, "Keys");
  await page.locator(".scene-card").first().waitFor();
  const data = () => invokeInPage(page, "get_workspace_data", { projectId });

  // A chapter header: Enter opens its name, Enter stores it and the focus comes back; F2 too.
  const header = page.getByRole("region", { name: /^C1 / }).locator(".chapter-column__header");
  for (const [key, name] of [
    ["Enter", "Arrival"],
    ["F2", "Departure"],
  ]) {
    await header.focus();
    await page.keyboard.press(key);
    await page.getByLabel("Chapter name").fill(name);
    await page.keyboard.press("Enter");
    await page.getByRole("region", { name: `C1 ${name}` }).waitFor();
    assert.match(await focused(page), /chapter-column__header/);
  }
  await waitFor(
    async () => (await data()).chapters.some((c) => c.name === "Departure"),
    "the chapter renamed",
  );

  // A book tab: F2 (Enter picks the book, as a click does); Escape keeps the name.
  const tab = page.getByRole("tab", { name: /^B1 / });
  await tab.focus();
  await page.keyboard.press("F2");
  await page.getByLabel("Book name").fill("Volume One");
  await page.keyboard.press("Enter");
  await page.getByRole("tab", { name: "B1 Volume One" }).waitFor();
  assert.match(await focused(page), /book-tabs__tab/);
  await page.keyboard.press("F2");
  await page.getByLabel("Book name").fill("Lost");
  await page.keyboard.press("Escape");
  await page.getByRole("tab", { name: "B1 Volume One" }).waitFor();

  // An event of the timeline panel: F2 edits its name; a timeline's label takes Enter.
  const panel = page.locator(".tl-panel");
  await panel.getByRole("button", { name: "Event: Start" }).focus();
  await page.keyboard.press("F2");
  await page.keyboard.type("Dawn");
  await page.keyboard.press("Enter");
  await panel.getByRole("button", { name: "Event: Dawn" }).waitFor();
  assert.match(await focused(page), /tl-node/);
  await panel.locator(".tl-label").first().focus();
  await page.keyboard.press("Enter");
  await page.keyboard.type("Main line");
  await page.keyboard.press("Enter");
  await panel.locator(".tl-label", { hasText: "Main line" }).waitFor();
  const timeline = await invokeInPage(page, "get_timeline_data", { projectId });
  assert.deepEqual(
    [timeline.timelines[0].name, timeline.events.map((e) => e.name).includes("Dawn")],
    ["Main line", true],
  );

  // Enter on a scene card opens it in the editor, as a double-click does; Space is left to dragging.
  await page.getByRole("region", { name: "C1 Departure" }).getByRole("listitem").first().focus();
  await page.keyboard.press("Enter");
  await page.locator(".editor__manuscript").waitFor();

  // The new relationship's pickers: named, and driven by the arrows and Enter.
  const ann = await invokeInPage(page, "add_character", { projectId, name: "Ann", role: "protagonist" });
  await invokeInPage(page, "add_character", { projectId, name: "Ben", role: "supporting" });
  await invokeInPage(page, "add_character", { projectId, name: "Bea", role: "minor" });
  await nav(page, "Relationships").click();
  await page.getByRole("button", { name: "+ New Relationship" }).click();
  const dialog = page.getByRole("dialog", { name: "New Relationship" });
  const first = dialog.getByRole("combobox", { name: "First character" });
  await first.waitFor();
  assert.equal(await first.evaluate((e) => e === document.activeElement), true);
  await page.keyboard.type("An");
  await page.keyboard.press("Enter");
  const second = dialog.getByRole("combobox", { name: "Second character" });
  assert.equal(await second.evaluate((e) => e === document.activeElement), true);
  await page.keyboard.type("B");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowUp");
  await dialog.getByRole("option", { name: /Bea$/, selected: true }).waitFor();
  await page.keyboard.press("Enter");
  await dialog.locator(".rel-preview", { hasText: /^Ann .*Bea/ }).waitFor();
  await dialog.getByRole("button", { name: "Add Relationship" }).click();
  await dialog.waitFor({ state: "detached" });
  const stored = await invokeInPage(page, "get_all_relationships", { projectId });
  assert.deepEqual(
    stored.map((r) => r.character_a_id),
    [ann.id],
  );

  // The reference window's scrolling region takes the focus, by a name.
  const reference = await context.newPage();
  await reference.setViewportSize({ width: 440, height: 300 });
  const url = new URL(app.tolvan.address);
  url.pathname = "/index.html";
  for (const [k, v] of Object.entries({ ref: "1", projectId, entityType: "character", entityId: ann.id }))
    url.searchParams.set(k, v);
  await reference.goto(url.href);
  const region = reference.getByRole("main", { name: "Reference: Ann" });
  await region.waitFor();
  await reference.keyboard.press("Tab");
  assert.equal(await region.evaluate((e) => e === document.activeElement), true);
  await context.close();
});

test("the tour goes on to its end with the arrow keys, past the chat it opens", async () => {
  // A new user in a core of their own, with an Ollama that answers, so the chat opens ready.
  const ai = await startScriptedAi();
  const tolvan = await startTolvan();
  after(() => Promise.all([ai.stop(), tolvan.stop()]));
  await ai.script(ollamaStatus());
  const core = await connectCore(tolvan.address);
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", { settings: { ...settings, ollama_base_url: ai.base } });
  core.close();
  const { context, page } = await openProject({ browser: app.browser, tolvan }, "Tour Keys", {
    tour: "keep",
    viewport: { width: 760, height: 700 },
  });
  const popover = page.locator(".tolvan-tour");
  await popover.getByText("1 of 7").waitFor();
  // The tour takes no key while it moves from one step to the next: pressed again until it goes on.
  const next = async (shown) => {
    for (let tries = 0; tries < 10; tries++) {
      await page.keyboard.press("ArrowRight");
      if (
        await shown.waitFor({ timeout: 500 }).then(
          () => true,
          () => false,
        )
      )
        return;
    }
    assert.fail(
      `the arrow key did not lead past "${await popover.locator(".driver-popover-progress-text").textContent()}"`,
    );
  };
  for (let step = 2; step <= 7; step++) await next(popover.getByText(`${step} of 7`));
  await next(page.locator("body:not(:has(.tolvan-tour))"));
  assert.equal((await invokeInPage(page, "get_settings")).walkthrough_completed, true);
  await context.close();
});
