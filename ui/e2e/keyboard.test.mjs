// What a double-click or a pointer does, done from the keyboard alone: renaming
// on the board and the timeline, choosing characters for a relationship,
// scrolling the reference window, and walking the tour with Enter and the arrow keys;
// the focus going into each dialog and panel and back, Escape closing the
// topmost, and F6 and the skip links between the window's regions.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";
import { auditThemes, findingsTable } from "./audit.mjs";
import {
  connectCore,
  coreForFile,
  invokeInPage,
  nav,
  ollamaChat,
  ollamaRoute,
  ollamaStatus,
  ollamaStream,
  openProject,
  startScriptedAi,
  startTolvan,
  waitFor,
} from "./support.mjs";

const app = coreForFile();

const focused = (page) => page.evaluate(() => document.activeElement?.className ?? "");
/** Whether the focus is on `locator`'s element, or (`within`) anywhere inside it. */
const hasFocus = (locator, within = false) =>
  locator.evaluate(
    (e, within) => (within ? e.contains(document.activeElement) : e === document.activeElement),
    within,
  );
const focusOn = (locator, what) => waitFor(() => hasFocus(locator), `the focus on ${what}`);
const focusIn = (locator, what) => waitFor(() => hasFocus(locator, true), `the focus in ${what}`);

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
  // The focus is back on the button that opened the dialog, and so is it after Escape.
  const opener = page.getByRole("button", { name: "+ New Relationship" });
  await focusOn(opener, "+ New Relationship");
  await page.keyboard.press("Enter");
  await focusIn(dialog, "the dialog");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await focusOn(opener, "+ New Relationship after Escape");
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

test("the tour goes on to its end by Enter and the arrow keys, past the chat it opens", async () => {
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
  // The tour takes no key while it moves from one step to the next: each key waits for the step to be in place.
  // Each step holds the focus on its way on, outlined, so Enter goes on rather than asking to end the tour.
  const next = async (from, key, shown) => {
    await page.locator(`body[data-tour-step="${from}"]`).waitFor();
    const onward = await page.evaluate(() => {
      const el = document.activeElement;
      return el?.closest(".tolvan-tour") ? [el.textContent, getComputedStyle(el).outlineStyle] : null;
    });
    // Outlined once the writer has used a key; the tour may have begun after a click.
    const outline = from === 0 ? onward?.[1] : "solid";
    assert.deepEqual(onward, [from === 6 ? "Done" : "Next", outline], `the focus at step ${from + 1}`);
    // The step shows its part of the window beside the popover, not under it.
    const placed = await page.evaluate(() => {
      const part = document.querySelector(".driver-active-element")?.getBoundingClientRect();
      const pop = document.querySelector(".tolvan-tour")?.getBoundingClientRect();
      if (!part || !pop) return "nothing shown";
      if (part.width === 0 || part.height === 0) return "the part shown has no size";
      const over =
        part.left < pop.right && pop.left < part.right && part.top < pop.bottom && pop.top < part.bottom;
      return over ? "the popover covers the part shown" : "beside";
    });
    assert.equal(placed, "beside", `the popover at step ${from + 1}`);
    await page.keyboard.press(key);
    await shown.waitFor();
  };
  for (let step = 2; step <= 7; step++)
    await next(step - 2, step % 2 ? "ArrowRight" : "Enter", popover.getByText(`${step} of 7`));
  // The chat the tour opened, empty and short: its welcome scrolls, and the keys reach it.
  await page.locator(".chat-welcome").waitFor();
  const findings = await auditThemes(page, "tour over the empty chat at 760 px");
  assert.equal(findings.length, 0, `\n${findingsTable(findings)}`);
  await next(6, "Enter", page.locator("body:not(:has(.tolvan-tour))"));
  assert.equal(await page.getByRole("alertdialog").count(), 0);
  assert.equal((await invokeInPage(page, "get_settings")).walkthrough_completed, true);
  await context.close();
});

test("dialogs and panels take the focus and give it back, Escape closes the topmost, F6 and skip links reach the regions", async () => {
  // A core of its own: the file's core reopens the project the first test left open.
  const tolvan = await startTolvan();
  after(() => tolvan.stop());
  const { context, page } = await openProject({ browser: app.browser, tolvan }, "Regions");
  const card = page.getByRole("region", { name: /^C1 / }).getByRole("listitem").first();
  await card.waitFor();

  // Export by its keys from a scene card: the dialog has the focus.
  await card.focus();
  await page.keyboard.press("Control+Shift+E");
  const dialog = page.getByRole("dialog", { name: "Export" });
  await focusIn(dialog, "the export dialog");
  await dialog.getByRole("tab", { name: "Markdown (.md)" }).click();
  const exportButton = dialog.getByRole("button", { name: /^Export / });
  await exportButton.focus();
  await page.keyboard.press("Enter");
  // The save dialog over it: one Escape closes that one only, and the focus is back on Export.
  const save = page.getByRole("dialog", { name: "Save" });
  await focusIn(save, "the save dialog");
  await page.keyboard.press("Escape");
  await save.waitFor({ state: "detached" });
  assert.equal(await dialog.isVisible(), true);
  await focusOn(exportButton, "Export after the save dialog's Escape");
  // A finished export gives the focus back to Export too.
  await page.keyboard.press("Enter");
  await save.getByLabel("File name").fill("regions.md");
  await page.keyboard.press("Enter");
  await waitFor(() => existsSync(join(tolvan.home, "regions.md")), "the exported file");
  await focusOn(exportButton, "Export after the export");
  // Escape closes the export dialog, and the focus is on the card it was opened from.
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await focusOn(card, "the scene card");

  // A dialog opened from a right-click menu gives the focus back to where the menu was opened.
  const tab = page.getByRole("tab", { name: /^B1 / });
  await tab.focus();
  await tab.dispatchEvent("contextmenu", { bubbles: true, clientX: 300, clientY: 120, button: 2 });
  const menu = page.getByRole("menu");
  await focusIn(menu, "the menu");
  await menu.getByRole("menuitem", { name: "Export..." }).press("Enter");
  await focusIn(dialog, "the export dialog from the menu");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await focusOn(tab, "the book's tab");

  // F6 goes from the board to the chat's button, then round to the current page in the rail.
  const openChat = page.getByTitle("Open AI Chat");
  await page.keyboard.press("F6");
  await focusOn(openChat, "Open AI Chat");
  await page.keyboard.press("F6");
  await focusOn(nav(page, "Workspace"), "the rail's Workspace");
  await page.keyboard.press("Shift+F6");
  await focusOn(openChat, "Open AI Chat, back");

  // The skip links are the first stops after the menu bar.
  await page.evaluate(() =>
    document.activeElement instanceof HTMLElement ? document.activeElement.blur() : null,
  );
  const skip = page.getByRole("button", { name: "Skip to chat" });
  for (let presses = 0; presses < 10 && !(await hasFocus(skip)); presses++) await page.keyboard.press("Tab");
  assert.equal(await hasFocus(skip), true, "Tab reaches Skip to chat");
  await page.keyboard.press("Enter");
  await focusOn(openChat, "Open AI Chat from the skip link");

  // The chat takes the focus when opened and Escape closes it, giving the focus to its button;
  // the retrieval notice is there each time while the built-in model is missing.
  const chat = page.getByRole("complementary", { name: "Chat" });
  const notice = chat.getByText(/^Retrieval is off/);
  const modelMissing = (await invokeInPage(page, "get_builtin_model_status")).available === false;
  for (let opening = 0; opening < 2; opening++) {
    await page.keyboard.press("Enter");
    await focusIn(chat, "the chat");
    if (modelMissing) await notice.waitFor();
    await page.keyboard.press("Escape");
    await chat.waitFor({ state: "detached" });
    await focusOn(openChat, "Open AI Chat after Escape");
  }

  // The context panel takes the focus when opened; collapsed, it gives it to the button that opens it.
  await nav(page, "Editor").click();
  await page.locator(".editor__manuscript").waitFor();
  const openContext = page.getByRole("button", { name: "Open Context Panel" });
  await openContext.focus();
  await page.keyboard.press("Enter");
  const panel = page.getByRole("complementary", { name: "Scene context" });
  await focusIn(panel, "the context panel");
  await panel.getByRole("button", { name: "Collapse" }).focus();
  await page.keyboard.press("Enter");
  await panel.waitFor({ state: "detached" });
  await focusOn(openContext, "Open Context Panel");

  // Search from another page opens on the board however long the board takes to come.
  await page.keyboard.press("Control+Shift+F");
  await page.getByRole("textbox", { name: "Search scenes, chapters, manuscripts" }).waitFor();
  await context.close();
});

test("after Accept on a proposal card the focus stays on the card, and Tab goes on from there", async () => {
  const ai = await startScriptedAi();
  const tolvan = await startTolvan();
  after(() => Promise.all([ai.stop(), tolvan.stop()]));
  const classify = ollamaRoute({ write: true, title: "Ada" });
  const stream = (tokens, calls = []) => ollamaStream(tokens, { calls });
  await ai.script([
    ...ollamaStatus({ embed: true }),
    classify,
    ollamaChat(
      stream([], [["update_character", { name: "Ada", description: "A keeper who fears the sea" }]]),
      stream(["A sharper description."]),
    ),
  ]);
  const core = await connectCore(tolvan.address);
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", {
    settings: { ...settings, ollama_base_url: ai.base, ollama_read_tools: true, ollama_write_tools: true },
  });
  core.close();
  const { context, page, projectId } = await openProject({ browser: app.browser, tolvan }, "Cards");
  await invokeInPage(page, "add_character", { projectId, name: "Ada", role: "protagonist" });
  await page.getByTitle("Open AI Chat").click();
  const chat = page.locator(".chat");
  const composer = chat.getByRole("textbox", { name: "Message" });
  await composer.click();
  await page.keyboard.type("Make Ada afraid of the sea");
  await page.keyboard.press("Enter");
  const card = chat.locator(".chat-card").filter({ hasText: "Update Character" });
  await card.getByRole("button", { name: "Accept" }).focus();
  await page.keyboard.press("Enter");
  await card.getByText("Updated", { exact: true }).waitFor();
  await focusOn(card, "the accepted card");
  await page.keyboard.press("Tab");
  await focusIn(page.getByRole("complementary", { name: "Chat" }), "the chat after the card");
  await context.close();
});
