// What a double-click or a pointer does, done from the keyboard alone: renaming
// on the board and the timeline, choosing characters for a relationship, and
// scrolling the reference window.
import assert from "node:assert/strict";
import { test } from "node:test";
import { coreForFile, invokeInPage, nav, openProject, waitFor } from "./support.mjs";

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
