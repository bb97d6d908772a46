// The story-bible pages, the scene-context panel and the reference window
// through the interface, against the browser host.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { test } from "node:test";
import { coreForEachTest, dropFile, invokeInPage, nav, openProject, waitFor } from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;
const PNG_1PX =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

const app = coreForEachTest();

async function shoot(page, file) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  for (const theme of ["dark", "light"]) {
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    await page.screenshot({ path: `${SCREENSHOTS}${file}-${theme}.png` });
  }
  await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
}

test("a character made with an alias and a dropped image, and the guard before leaving", async () => {
  const { context, page, projectId: pid } = await openProject(app, "Cast");
  await nav(page, "Characters").click();
  await page.getByText("No characters yet").waitFor();
  await shoot(page, "bible-characters-empty");
  await page.getByRole("button", { name: "+ New Character" }).click();
  const name = page.getByPlaceholder("Character name");
  await name.fill("Ada Quill");
  const alias = page.getByPlaceholder("Type an alias and press Enter");
  await alias.fill("The Countess");
  await alias.press("Enter");
  await page.keyboard.press("Control+s");
  await page.getByRole("button", { name: "Save", exact: true }).waitFor({ state: "detached" });

  // A text file is refused before anything is sent; an image is stored.
  const picker = page.getByLabel("Featured image");
  await dropFile(page, picker, "notes.txt", btoa("plain"));
  await page.getByText("Unsupported format '.txt'. Use jpg, png, gif, or webp.").waitFor();
  await dropFile(page, picker, "Portrait.PNG", PNG_1PX);
  await page.getByRole("img", { name: "Featured" }).waitFor();
  const [stored] = await invokeInPage(page, "get_all_characters", { projectId: pid });
  assert.equal(stored.name, "Ada Quill");
  assert.equal(stored.aliases, '["The Countess"]');
  assert.equal(stored.featured_image, `assets/entities/${stored.id}.png`);
  assert.ok(await page.getByRole("img", { name: "Featured" }).evaluate((img) => img.naturalWidth === 1));
  await shoot(page, "bible-characters");

  // Unsaved edits hold a page switch until the writer decides.
  await name.fill("Ada Quill-Byron");
  await nav(page, "Locations").click();
  const ask = page.getByRole("dialog", { name: "Unsaved Changes" });
  await ask.waitFor();
  await ask.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await name.inputValue(), "Ada Quill-Byron");
  await nav(page, "Locations").click();
  await ask.getByRole("button", { name: "Save" }).click();
  await page.getByText("No locations yet").waitFor();
  await waitFor(
    async () =>
      (await invokeInPage(page, "get_all_characters", { projectId: pid }))[0].name === "Ada Quill-Byron",
    "the saved name",
  );
  await page.getByRole("button", { name: "+ New Location" }).click();
  await page.getByPlaceholder("Location name").fill("Harbour");
  await page.keyboard.press("Control+s");
  await shoot(page, "bible-locations");
  await context.close();
});

test("an item tied to a scene shows beside that scene in the editor", async () => {
  const { context, page, projectId: pid } = await openProject(app, "Clues");
  const data = await invokeInPage(page, "get_workspace_data", { projectId: pid });
  const first = [...data.chapters]
    .filter((c) => c.chapter_type !== "front_matter")
    .sort((a, b) => a.sort_order - b.sort_order)[0];
  const scene = data.scenes
    .filter((s) => s.chapter_id === first.id)
    .sort((a, b) => a.sort_order - b.sort_order)[0];

  await nav(page, "Items").click();
  await page.getByRole("button", { name: "+ New Item" }).click();
  await page.getByPlaceholder("Item name").fill("Silver Dagger");
  await page.locator(".entity-form input[type=checkbox]").check();
  await page.getByLabel("Introduced in").selectOption(scene.id);
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await waitFor(async () => {
    const scenes = (await invokeInPage(page, "get_workspace_data", { projectId: pid })).scenes;
    return JSON.parse(scenes.find((s) => s.id === scene.id).item_ids).length === 1;
  }, "the item in the scene's items");
  await shoot(page, "bible-items");

  await nav(page, "Editor").click();
  await page.getByRole("button", { name: "Open Context Panel" }).click();
  const panel = page.getByRole("complementary", { name: "Scene context" });
  await panel.getByText("Items (1)").waitFor();
  await panel
    .getByRole("button", { name: /Silver Dagger/ })
    .first()
    .waitFor();
  await panel.getByText("Plot Items (1/1)").waitFor();
  await panel.getByText("Introduced here").waitFor();
  await shoot(page, "editor-scene-context");
  await context.close();
});

test("a reference window shows an edit made in the main window once it has the focus", async () => {
  const { context, page } = await openProject(app, "Lore");
  await nav(page, "Worldbuilding").click();
  await page.getByRole("button", { name: "+ New Entry" }).click();
  await page.getByPlaceholder("Entry name").fill("Tides");
  await page
    .getByPlaceholder("World-building notes, rules, lore, definitions...")
    .fill("The sea **never** sleeps.");
  await page.keyboard.press("Control+s");
  // Not for an entry just created: it is chosen again first.
  assert.equal(await page.getByRole("button", { name: "Open Reference ↗" }).count(), 0);
  await page.locator(".entity-entry__main", { hasText: "Tides" }).click();
  const opened = context.waitForEvent("page");
  await page.getByRole("button", { name: "Open Reference ↗" }).click();
  const reference = await opened;
  await reference.getByRole("heading", { name: "Tides", level: 1 }).waitFor();
  await reference.getByText("The sea never sleeps.").waitFor();
  await shoot(reference, "reference-window");

  await page
    .getByPlaceholder("World-building notes, rules, lore, definitions...")
    .fill("The tide turns at dusk.");
  await page.keyboard.press("Control+s");
  await page.getByRole("button", { name: "Save", exact: true }).waitFor({ state: "detached" });
  await reference.bringToFront();
  await reference.evaluate(() => window.dispatchEvent(new Event("focus")));
  await reference.getByText("The tide turns at dusk.").waitFor();
  await shoot(page, "bible-worldbuilding");
  await context.close();
});

// Typed on at once after the key that makes the entity: the letters are its name, and a
// space on the still-focused button makes no second one.
// `read` gives the page's entries back, `key` is the field that holds their name.
const TYPED_AHEAD = [
  {
    page: "Characters",
    button: "+ New Character",
    field: "Character name",
    name: "Zephyrine Vale",
    read: "get_all_characters",
    key: "name",
  },
  {
    page: "Locations",
    button: "+ New Location",
    field: "Location name",
    name: "Gull Rock Light",
    read: "get_all_locations",
    key: "name",
  },
  {
    page: "Notes",
    button: "+ New Note",
    field: "Note title",
    name: "Tide Tables",
    read: "get_all_book_notes",
    key: "title",
  },
];
for (const row of TYPED_AHEAD)
  test(`a name typed right after ${row.button} arrives whole, in one new entry`, async () => {
    const { context, page, projectId } = await openProject(app, `Ahead ${row.page}`);
    await nav(page, row.page).click();
    const add = page.getByRole("button", { name: row.button });
    await add.focus();
    await page.keyboard.press("Enter");
    await page.keyboard.type(row.name);
    const field = page.getByPlaceholder(row.field);
    await waitFor(async () => (await field.inputValue()) === row.name, `the name ${row.name}`);
    // The caret stands after the name: typing goes on rather than replacing it.
    await page.keyboard.type(" II");
    assert.equal(await field.inputValue(), `${row.name} II`);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    // One entry, stored under the whole name.
    const names = async () => (await invokeInPage(page, row.read, { projectId })).map((e) => e[row.key]);
    await waitFor(async () => (await names()).includes(`${row.name} II`), "the stored name");
    assert.deepEqual(await names(), [`${row.name} II`]);
    await context.close();
  });

test("Control+S on the notes page stores the open note", async () => {
  const { context, page, projectId } = await openProject(app, "Note Keys");
  await nav(page, "Notes").click();
  await page.getByRole("button", { name: "+ New Note" }).click();
  const title = page.getByPlaceholder("Note title");
  await title.fill("Harbour research");
  await page
    .getByPlaceholder("Rough ideas, brainstorming, questions, research notes...")
    .fill("Tides at dawn.");
  await page.keyboard.press("Control+s");
  await waitFor(async () => {
    const [note] = await invokeInPage(page, "get_all_book_notes", { projectId });
    return note.title === "Harbour research" && note.content === "Tides at dawn.";
  }, "the stored note");
  await context.close();
});
