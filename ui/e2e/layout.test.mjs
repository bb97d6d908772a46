// The manuscript keeps its measure beside the side panels: for each window size
// and each combination of open panels, the prose column is wide enough, no line
// of it lies under a panel, and nothing inside a panel is cut off.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, test } from "node:test";
import {
  connectCore,
  createStory,
  nav,
  ollamaStatus,
  openWindow,
  projectIdOf,
  startBrowser,
  startScriptedAi,
  startTolvan,
  waitFor,
} from "./support.mjs";

const VIEWPORTS = [
  { width: 1280, height: 800 },
  { width: 960, height: 600 },
  { width: 760, height: 700 },
];
const PANELS = [
  { name: "none", chat: false, context: false },
  { name: "chat", chat: true, context: false },
  { name: "context", chat: false, context: true },
  { name: "both", chat: true, context: true },
];
const PROSE_MIN = 520;
const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;

let browser;
let ai;
let tolvan;
let context;
let page;

/** Two characters with long roles and names in the opening scene, and a page of prose. */
async function furnish(core, projectId) {
  const cast = [
    ["Inspector Rosalind Ashcombe-Vane", "protagonist"],
    ["Julian Ashcombe", "antagonist"],
  ];
  const ids = [];
  for (const [name, role] of cast)
    ids.push((await core.invoke("add_character", { projectId, name, role })).id);
  const data = await core.invoke("get_workspace_data", { projectId });
  const chapter = data.chapters
    .filter((c) => c.chapter_type === "regular")
    .sort((a, b) => a.sort_order - b.sort_order)[0];
  const scene = data.scenes
    .filter((s) => s.chapter_id === chapter.id)
    .sort((a, b) => a.sort_order - b.sort_order)[0];
  // Long names, so that the breadcrumb's lists are at their widest.
  const book = data.books.find((b) => b.id === chapter.book_id);
  await core.invoke("update_book", {
    projectId,
    id: book.id,
    name: "The First Book of the Harbour Tides",
    status: book.status,
    synopsis: book.synopsis ?? "",
    concept: book.concept ?? "",
    blurb: book.blurb ?? "",
  });
  await core.invoke("update_chapter", {
    projectId,
    id: chapter.id,
    name: "Harbour at the Road's End",
    summary: "",
  });
  await core.invoke("update_scene", {
    projectId,
    id: scene.id,
    synopsis: "The inspector reaches the harbour.",
    outlineNotes: "",
    povCharacterId: ids[0],
    locationId: null,
    eventId: null,
    eventPosition: scene.event_position ?? "",
    sceneType: scene.scene_type,
    characterIds: JSON.stringify(ids),
    itemIds: "[]",
    tags: "[]",
  });
  await core.invoke("write_manuscript", {
    projectId,
    manuscriptPath: scene.manuscript_path,
    content: `<p>${"It is a truth universally acknowledged, that a single man in possession of a good fortune must be in want of a wife. ".repeat(8)}</p>`,
  });
}

before(async () => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  browser = await startBrowser();
  ai = await startScriptedAi();
  await ai.script(ollamaStatus());
  tolvan = await startTolvan();
  const core = await connectCore(tolvan.address);
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", {
    settings: { ...settings, ollama_base_url: ai.base, walkthrough_completed: true },
  });
  ({ context, page } = await openWindow({ browser, tolvan }));
  await createStory(page, "Harbour Lights");
  await furnish(core, await projectIdOf(page, "Harbour Lights"));
  core.close();
  await page.reload();
  await page.getByRole("heading", { name: "Workspace" }).waitFor({ timeout: 15000 });
  await nav(page, "Editor").click();
  await page.locator(".editor__manuscript--ready").waitFor();
});

after(async () => {
  await context?.close();
  await browser?.close();
  await tolvan?.stop();
  await ai?.stop();
});

/** Opens or closes the panels through the layout the writer's clicks keep. */
async function setPanels({ chat, context: sceneContext }) {
  await page.evaluate(
    ({ chat, sceneContext }) => {
      const layout = JSON.parse(localStorage.getItem("tolvan-layout") ?? "{}");
      localStorage.setItem(
        "tolvan-layout",
        JSON.stringify({ ...layout, chatPanelOpen: chat, sceneContextOpen: sceneContext }),
      );
    },
    { chat, sceneContext },
  );
  await page.reload();
  await page.getByRole("heading", { name: "Workspace" }).waitFor({ timeout: 15000 });
  await nav(page, "Editor").click();
  await page.locator(".editor__manuscript--ready").waitFor();
  if (chat) await page.getByRole("textbox", { name: "Message" }).waitFor();
  // Every character card open, so its fields are measured too.
  if (sceneContext) {
    // Beside the prose where there is room, else folded to its rail.
    await page.locator(".scene-context, .scene-context__open").first().waitFor();
    const cards = page.locator(".scene-context .context-card__header[aria-expanded=false]");
    if ((await page.locator(".scene-context").count()) > 0) await cards.first().waitFor();
    while ((await cards.count()) > 0) await cards.first().click();
  }
}

/** What the layout does to the prose and the panels, measured in the page. */
const measure = () =>
  page.evaluate(() => {
    const rect = (el) => el.getBoundingClientRect();
    const overlaps = (a, b) =>
      a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
    const surface = document.querySelector(".editor__surface");
    const prose = document.querySelector(".editor__manuscript");
    const s = rect(surface);
    // The surface's client area, without its scroll bar, cut to the window.
    const view = {
      left: Math.max(0, s.left + surface.clientLeft),
      right: Math.min(innerWidth, s.left + surface.clientLeft + surface.clientWidth),
    };
    const p = rect(prose);
    const panels = [...document.querySelectorAll(".scene-context, .chat-panel:not([hidden])")];
    const panelRects = panels.map(rect);
    // What is left of the prose once the window edge and every panel over it are taken off.
    let left = Math.max(p.left, view.left);
    let right = Math.min(p.right, view.right);
    for (const r of panelRects) {
      if (r.top >= s.bottom || r.bottom <= s.top) continue;
      if (r.left <= left && r.right > left) left = Math.max(left, r.right);
      if (r.right >= right && r.left < right) right = Math.min(right, r.left);
    }
    const range = document.createRange();
    range.selectNodeContents(prose);
    // The lines the surface shows, as far as it shows them: what is scrolled out of it is not drawn.
    const lines = [...range.getClientRects()]
      .map((l) => ({
        left: l.left,
        right: l.right,
        top: Math.max(l.top, s.top, 0),
        bottom: Math.min(l.bottom, s.bottom, innerHeight),
      }))
      .filter((l) => l.right > l.left && l.bottom > l.top);
    const covered = lines.filter((l) => panelRects.some((r) => overlaps(l, r))).length;
    // Cut: a box narrower than what it holds, or a control outside its panel.
    const cut = [];
    for (const [i, panel] of [...panels, document.querySelector(".editor-toolbar")].entries()) {
      if (!panel) continue;
      const outer = rect(panel);
      for (const el of [panel, ...panel.querySelectorAll("*")]) {
        const r = rect(el);
        if (r.width === 0 || r.height === 0) continue;
        const label = `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${(el.textContent ?? "").trim().slice(0, 24)}"`;
        const style = getComputedStyle(el);
        if (style.overflowX !== "visible" && el.scrollWidth > el.clientWidth + 1)
          cut.push(`${label} holds ${el.scrollWidth} in ${el.clientWidth}`);
        else if (
          i < panels.length &&
          el.getAttribute("aria-hidden") !== "true" &&
          (r.left < outer.left - 1 || r.right > outer.right + 1)
        )
          cut.push(`${label} runs out of its panel`);
      }
    }
    // The formatting toolbar's rows, by the tops of its controls.
    const toolbar = [...document.querySelectorAll(".editor-toolbar > *")];
    const rows = new Set(toolbar.map((el) => Math.round(rect(el).top))).size;
    // The save state at the header's end, inside the editor's own width.
    const saved = rect(document.querySelector(".editor__save-state"));
    const savedOut = Math.max(0, Math.round(saved.right - rect(document.querySelector(".editor")).right));
    const chapter = document.querySelector('.editor-breadcrumb select[aria-label="Chapter"]');
    return {
      chapter: chapter?.selectedOptions[0]?.textContent ?? null,
      visible: Math.round(right - left),
      lines: lines.length,
      covered,
      cut: cut.slice(0, 6),
      rows,
      savedOut,
    };
  });

for (const viewport of VIEWPORTS)
  for (const panels of PANELS)
    test(`${viewport.width}×${viewport.height}, panels open: ${panels.name}`, async () => {
      await page.setViewportSize(viewport);
      await setPanels(panels);
      const m = await measure();
      await page.screenshot({
        path: `${SCREENSHOTS}layout-${viewport.width}x${viewport.height}-${panels.name}.png`,
      });
      assert.ok(m.lines > 0, "the prose shows");
      assert.ok(m.visible >= PROSE_MIN, `the prose shows ${m.visible} px wide`);
      assert.equal(m.covered, 0, `${m.covered} of ${m.lines} lines lie under a panel`);
      assert.deepEqual(m.cut, [], "something in a panel is cut");
      if (viewport.width >= 1280) assert.equal(m.rows, 1, "the toolbar keeps to one row");
      assert.equal(m.savedOut, 0, `"Saved" runs ${m.savedOut} px past the editor`);
      // Where the row has room (a wide window, one panel at most) the breadcrumb names the
      // chapter whole, before the book and the scene.
      if (viewport.width >= 1280 && panels.name !== "both")
        assert.equal(m.chapter, "Chapter 1: Harbour at the Road's End");
    });

// Opened by the writer from its rail where there is no room beside the prose: the panel
// takes the drawer under the manuscript, and an open chat gives way to it.
const OPENED = [
  { viewport: { width: 760, height: 700 }, name: "context opened by the writer", chat: false },
  { viewport: { width: 960, height: 600 }, name: "both opened by the writer", chat: true },
];

for (const { viewport, name, chat } of OPENED)
  test(`${viewport.width}×${viewport.height}, panels open: ${name}`, async () => {
    await page.setViewportSize(viewport);
    await setPanels({ chat, context: true });
    await page.getByRole("button", { name: "Open Context Panel" }).click();
    await page.getByRole("complementary", { name: "Scene context" }).waitFor();
    if (chat) await page.getByTitle("Open AI Chat").waitFor();
    const m = await measure();
    await page.screenshot({
      path: `${SCREENSHOTS}layout-${viewport.width}x${viewport.height}-${name.replaceAll(" ", "-")}.png`,
    });
    assert.ok(m.lines > 0, "the prose shows");
    assert.ok(m.visible >= PROSE_MIN, `the prose shows ${m.visible} px wide`);
    assert.equal(m.covered, 0, `${m.covered} of ${m.lines} lines lie under a panel`);
    assert.deepEqual(m.cut, [], "something in a panel is cut");
    if (!chat) return;
    // The chat opened again takes its place back, and the panel folds to its rail.
    await page.getByTitle("Open AI Chat").click();
    await page.getByRole("textbox", { name: "Message" }).waitFor();
    await page.getByRole("complementary", { name: "Scene context" }).waitFor({ state: "detached" });
    assert.equal((await measure()).covered, 0, "no line under the chat");
  });

test("in a small window the folded context panel opens under the prose and folds again", async () => {
  await page.setViewportSize({ width: 760, height: 700 });
  await setPanels({ chat: false, context: true });
  const panel = page.getByRole("complementary", { name: "Scene context" });
  assert.equal(await panel.count(), 0, "folded to its rail");
  await page.getByRole("button", { name: "Open Context Panel" }).click();
  await panel.getByText("Inspector Rosalind Ashcombe-Vane").first().waitFor();
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached" });
  // Folded by the window, not closed: the wider window shows it again.
  await page.setViewportSize({ width: 1280, height: 800 });
  await panel.waitFor();
});

// A small window shares its height with the chat drawer: the board above it shows a
// story scene's card whole (scrolled to it where the sidebar and the drawer leave it
// too little room), and the editor its toolbar and several lines of prose.
test("760×700 with the chat drawer open: a whole scene card, and the editor's toolbar and lines", async () => {
  await page.setViewportSize({ width: 760, height: 700 });
  await page.evaluate(() => {
    const layout = JSON.parse(localStorage.getItem("tolvan-layout") ?? "{}");
    localStorage.setItem(
      "tolvan-layout",
      JSON.stringify({ ...layout, chatPanelOpen: true, sceneContextOpen: false }),
    );
  });
  await page.reload();
  await page.getByRole("heading", { name: "Workspace" }).waitFor({ timeout: 15000 });
  await page.getByRole("textbox", { name: "Message" }).waitFor();
  await page.locator(".scene-card").first().waitFor();
  const whole = () =>
    page.evaluate(() => {
      const drawer = document.querySelector(".chat-panel--drawer")?.getBoundingClientRect();
      const scroller = document.querySelector(".board__scroller").getBoundingClientRect();
      const inside = (r, box) =>
        r.top >= box.top - 0.5 &&
        r.bottom <= box.bottom + 0.5 &&
        r.left >= box.left - 0.5 &&
        r.right <= box.right + 0.5;
      return {
        drawer: drawer ? Math.round(drawer.height) : 0,
        // A story's scene ("S1"), not a book page ("P1") of the front matter.
        cards: [...document.querySelectorAll(".scene-card")].filter((card) => {
          const r = card.getBoundingClientRect();
          return (
            /^S\d+ /.test(card.getAttribute("aria-label") ?? "") &&
            r.height > 0 &&
            inside(r, scroller) &&
            r.bottom <= innerHeight &&
            (!drawer || r.bottom <= drawer.top)
          );
        }).length,
      };
    });
  let board;
  try {
    board = await waitFor(async () => {
      const now = await whole();
      return now.cards >= 1 && now;
    }, "a whole scene card above the chat");
  } finally {
    await page.screenshot({ path: `${SCREENSHOTS}layout-760x700-board-chat.png` });
  }
  assert.ok(board.drawer >= 200, `the chat drawer is ${board.drawer} px high`);

  // The drawer's edge by keys: a separator in the Tab order that Up makes taller and Down shorter.
  const edge = page.getByRole("separator", { name: "Resize chat" });
  assert.equal(await edge.getAttribute("aria-orientation"), "horizontal");
  assert.equal(await edge.getAttribute("tabindex"), "0");
  const share = async () => Number(await edge.getAttribute("aria-valuenow"));
  const before = await share();
  await edge.focus();
  await page.keyboard.press("ArrowUp");
  await waitFor(async () => (await share()) === before + 5, "the drawer a step taller");
  assert.ok((await whole()).drawer > board.drawer, "the drawer grew");
  await page.keyboard.press("ArrowDown");
  await waitFor(async () => (await share()) === before, "the drawer back at its height");

  await nav(page, "Editor").click();
  await page.locator(".editor__manuscript--ready").waitFor();
  const editor = await page.evaluate(() => {
    const drawer = document.querySelector(".chat-panel--drawer").getBoundingClientRect();
    const toolbar = document.querySelector(".editor-toolbar").getBoundingClientRect();
    const surface = document.querySelector(".editor__surface").getBoundingClientRect();
    const line =
      parseFloat(getComputedStyle(document.querySelector(".editor__manuscript p")).lineHeight) || 24;
    return {
      toolbarWhole: toolbar.bottom <= drawer.top,
      lines: Math.floor((Math.min(surface.bottom, drawer.top) - surface.top) / line),
    };
  });
  await page.screenshot({ path: `${SCREENSHOTS}layout-760x700-editor-chat.png` });
  assert.ok(editor.toolbarWhole, "the editor's toolbar lies under the chat");
  assert.ok(editor.lines >= 4, `the editor shows ${editor.lines} lines above the chat`);
});

// The story-bible forms in a small window, beside the chat's rail: fields that stand side
// by side in a wide one go one above the other rather than run past the form's edge.
const BIBLE_FORMS = [
  { page: "Characters", button: "+ New Character" },
  { page: "Locations", button: "+ New Location" },
  { page: "Items", button: "+ New Item" },
  { page: "Worldbuilding", button: "+ New Entry" },
];
for (const form of BIBLE_FORMS)
  test(`760×700: every field of the ${form.page} form lies inside it`, async () => {
    await page.setViewportSize({ width: 760, height: 700 });
    await setPanels({ chat: false, context: false });
    await nav(page, form.page).click();
    await page.getByRole("button", { name: form.button }).click();
    const detail = page.locator(".entity-page__detail");
    await detail.getByRole("textbox", { name: "Name" }).waitFor();
    const cut = await detail.evaluate((box) => {
      const edge = box.getBoundingClientRect().right - parseFloat(getComputedStyle(box).paddingRight);
      return [...box.querySelectorAll(".entity-field")]
        .filter((field) => field.getBoundingClientRect().right > edge + 0.5)
        .map((field) => field.querySelector(".entity-field__label")?.textContent ?? field.textContent);
    });
    await page.screenshot({ path: `${SCREENSHOTS}layout-760x700-${form.page.toLowerCase()}.png` });
    assert.deepEqual(cut, [], "fields past the form's edge");
  });
