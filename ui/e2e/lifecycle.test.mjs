// The project lifecycle through the interface. These wait for the project
// commands of the core (create_project, open_project, save_project_as,
// close_project, get_recent_projects ...), the host's menu model and its
// folder listing for the in-page dialogs; enable them when those land.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, test } from "node:test";
import { startBrowser, startTolvan } from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;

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

async function openWindow(context, label = "main") {
  const page = await context.newPage({ viewport: { width: 1100, height: 720 } });
  const address = new URL(tolvan.address);
  if (label !== "main") address.searchParams.set("label", label);
  await page.goto(address.toString());
  await page.getByRole("heading", { name: "Tolvan", level: 1 }).waitFor({ timeout: 15000 });
  return page;
}

async function createStory(page, name, fileName) {
  await page.getByRole("button", { name: /^Start a new story/ }).click();
  await page.getByPlaceholder("Project name...").fill(name);
  await page.getByRole("button", { name: "Create", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Save" });
  await dialog.waitFor();
  if (fileName === null) {
    await dialog.getByRole("button", { name: "Cancel" }).click();
  } else {
    await dialog.getByLabel("File name").fill(fileName);
    await dialog.getByRole("button", { name: "Save" }).click();
  }
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
}

test("Start a new story creates a project and lands on the workspace", async () => {
  const context = await browser.newContext();
  const page = await openWindow(context);
  await createStory(page, "The Moor", "the-moor.tolvan");
  await page.getByRole("navigation", { name: "Pages" }).waitFor();
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}open-project.png` });
  await context.close();
});

test.skip("a saved project closes and reopens from the recent list", async () => {
  const context = await browser.newContext();
  const page = await openWindow(context);
  await createStory(page, "Fen Tales", "fen-tales.tolvan");
  await page.getByRole("button", { name: "Projects" }).click();
  const entry = page.getByRole("button", { name: /^Fen Tales/ });
  await entry.waitFor();
  assert.equal(await page.getByText("Unsaved").count(), 0);
  await entry.click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
  await context.close();
});

test.skip("a project whose save dialog was cancelled is listed as Unsaved", async () => {
  const context = await browser.newContext();
  const page = await openWindow(context);
  await createStory(page, "Draft Zero", null);
  await page.getByRole("button", { name: "Projects" }).click();
  await page.getByRole("listitem").filter({ hasText: "Draft Zero" }).getByText("Unsaved").waitFor();
  await context.close();
});

test.skip("the File menu's project items are greyed until a project is open", async () => {
  const context = await browser.newContext();
  const page = await openWindow(context);
  const fileMenu = async () => {
    await page.getByRole("menubar").getByRole("menuitem", { name: "File" }).click();
    const menu = page.getByRole("menu", { name: "File" });
    await menu.waitFor();
    return menu;
  };
  const projectItems = [
    "Save",
    "Save As…",
    "Export…",
    "Export Backup…",
    "Create Snapshot…",
    "Version History…",
  ];
  let menu = await fileMenu();
  for (const label of projectItems)
    assert.equal(await menu.getByRole("menuitem", { name: label, exact: true }).isDisabled(), true, label);
  assert.equal(await menu.getByRole("menuitem", { name: "Open…" }).isDisabled(), false);
  await page.keyboard.press("Escape");
  await createStory(page, "Menu Test", "menu-test.tolvan");
  menu = await fileMenu();
  for (const label of projectItems)
    assert.equal(await menu.getByRole("menuitem", { name: label, exact: true }).isDisabled(), false, label);
  await context.close();
});

test.skip("a second window asked to open the same project leaves it to the first", async () => {
  const context = await browser.newContext();
  const first = await openWindow(context);
  await createStory(first, "Shared", "shared.tolvan");
  const second = await openWindow(context, "window-2");
  await second.getByRole("button", { name: /^Shared/ }).click();
  // The second window waits for the answer and then stays on the welcome page.
  await second.waitForTimeout(500);
  assert.equal(await second.getByRole("heading", { name: "Workspace" }).count(), 0);
  await context.close();
});

test.skip("a theme change in one window reaches the other", async () => {
  const context = await browser.newContext();
  const first = await openWindow(context);
  const second = await openWindow(context, "window-2");
  await first.getByRole("button", { name: "Settings" }).click();
  await first.getByRole("radio", { name: "Light" }).click();
  await second.waitForFunction(() => document.documentElement.dataset.theme === "light");
  await context.close();
});
