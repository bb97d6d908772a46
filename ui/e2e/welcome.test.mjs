import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { test } from "node:test";
import { coreForFile, homeHeading, openWindow, waitFor } from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;

const app = coreForFile();

async function openWelcome(context = app.browser) {
  const page = await context.newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(app.tolvan.address);
  await homeHeading(page).waitFor({ timeout: 15000 });
  return page;
}

test("a first start shows the welcome page with its actions and an empty recent list", async () => {
  const page = await openWelcome();
  await page.getByText("Your creative workspace. Plan, write, and bring stories to life.").waitFor();
  for (const title of [
    "Start a new story",
    "Explore story templates",
    "Import a manuscript",
    "Build a story with AI",
  ])
    assert.equal(await page.getByRole("button", { name: new RegExp(`^${title}`) }).count(), 1, title);
  await page.getByText("No recent projects").waitFor();
  // The window starts with the focus on the page's first action, for Enter or Tab to go on from.
  const card = page.getByRole("button", { name: /^Start a new story/ });
  await waitFor(() => card.evaluate((el) => el === document.activeElement), "the focus on Start a new story");
  assert.equal(await page.getByRole("heading", { name: "Recent Projects" }).count(), 1);
  assert.equal(await page.getByRole("button", { name: "Open Project (.tolvan)" }).count(), 1);
  // No navigation column while no project is open.
  assert.equal(await page.getByRole("navigation", { name: "Pages" }).count(), 0);

  // The appearance preferences reach the page: dark theme and the orange accent by default.
  const look = await page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    accent: getComputedStyle(document.documentElement).getPropertyValue("--accent").trim(),
    editorFont: getComputedStyle(document.documentElement).getPropertyValue("--editor-font-family").trim(),
  }));
  assert.deepEqual(look, {
    theme: "dark",
    accent: "#fe8300",
    editorFont: "'Literata', Georgia, 'Times New Roman', serif",
  });

  // The typefaces come with the interface, not from the network.
  await page.evaluate(() => document.fonts.ready);
  assert.equal(await page.evaluate(() => document.fonts.check("600 34px Literata")), true);

  await page.getByTestId("app-version").filter({ hasText: "1.0.1" }).waitFor();
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}welcome.png` });
  await page.close();
});

test("the preferences stored by an earlier session are applied at start", async () => {
  const context = await app.browser.newContext();
  await context.addInitScript(() => {
    localStorage.setItem(
      "tolvan-preferences",
      JSON.stringify({ state: { theme: "light", accentColor: "teal", showAiAuthorship: true }, version: 0 }),
    );
  });
  const page = await openWelcome(context);
  const look = await page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    muted: getComputedStyle(document.documentElement).getPropertyValue("--accent-muted").trim(),
    ai: document.documentElement.hasAttribute("data-show-ai-authorship"),
  }));
  assert.deepEqual(look, { theme: "light", muted: "rgba(20, 184, 166, 0.15)", ai: true });
  await context.close();
});

test("a rendering failure shows the error card, and Try to Continue brings the view back", async () => {
  const { context, page } = await openWindow(app);
  await page.evaluate(() => sessionStorage.setItem("tolvan-crash-probe", "1"));
  await page.reload();
  const card = page.getByRole("alert").filter({ hasText: "Something went wrong" });
  await card.waitFor({ timeout: 15000 });
  await card
    .getByText(
      "An unexpected error occurred. You can try dismissing this to continue, or restart the app if the problem persists.",
    )
    .waitFor();
  await card.getByText("Error details", { exact: true }).click();
  assert.match(
    await card.locator("pre").textContent(),
    /Crash probe: a rendering failure on request[\s\S]*Component stack:/,
  );
  for (const name of ["Restart App", "Report This Issue"])
    assert.equal(await card.getByRole("button", { name }).count(), 1, name);
  await card.getByRole("button", { name: "Try to Continue" }).click();
  await page.getByRole("heading", { name: "Tolvan", level: 1 }).waitFor();
  await context.close();
});

test("New Project acts on the welcome page that is already open, by key and by menu", async () => {
  // The keys go in as soon as the page shows, before its menu has arrived from the core:
  // they wait for it rather than being lost.
  const page = await openWelcome();
  await page.locator("body").click();
  await page.keyboard.press("Control+n");
  await page.getByPlaceholder("Project name...").waitFor();
  await page.reload();
  await homeHeading(page).waitFor({ timeout: 15000 });
  await page.getByRole("menubar").getByRole("menuitem", { name: "File" }).click();
  await page.getByRole("menuitem", { name: "New Project" }).click();
  await page.getByPlaceholder("Project name...").waitFor();
  await page.close();
});

// The letters typed at once after the key that shows the name field land in it, all of them.
const NAME_KEYS = [
  { how: "Enter on the card", name: "Quillmoor Lamps", press: (p) => p.keyboard.press("Enter") },
  { how: "Control+N", name: "Harrowgate Bells", press: (p) => p.keyboard.press("Control+n") },
];
for (const row of NAME_KEYS)
  test(`a project name typed right after ${row.how} arrives whole`, async () => {
    const page = await openWelcome();
    await page.getByRole("button", { name: /^Start a new story/ }).focus();
    await row.press(page);
    await page.keyboard.type(row.name);
    assert.equal(await page.getByPlaceholder("Project name...").inputValue(), row.name);
    await page.close();
  });

// The name row given up from the keys takes the focus with it: the card that opened it gets it back.
const GIVE_UP = [
  { how: "Escape in the field", leave: (p) => p.keyboard.press("Escape") },
  {
    how: "Enter on Cancel",
    leave: async (p) => {
      await p.keyboard.press("Tab");
      await p.keyboard.press("Tab");
      await p.keyboard.press("Enter");
    },
  },
];
for (const row of GIVE_UP)
  test(`the name row left by ${row.how} gives the focus back to Start a new story`, async () => {
    const page = await openWelcome();
    const card = page.getByRole("button", { name: /^Start a new story/ });
    await card.focus();
    await page.keyboard.press("Enter");
    const field = page.getByPlaceholder("Project name...");
    await field.waitFor();
    await page.keyboard.type("Unwanted");
    await row.leave(page);
    await field.waitFor({ state: "detached" });
    await waitFor(() => card.evaluate((el) => el === document.activeElement), "the focus on the card");
    await page.close();
  });
