// Opening the editor: it reads the chapter it shows and no other, and the
// writer's first keystrokes land in the scene file exactly as typed, whichever
// way the editor was opened.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { connectCore, coreForFile, nav, skipWalkthrough, waitFor } from "./support.mjs";

let page;
let core;
let projectId;
const sent = [];

const TEXT = "The lighthouse keeper counted ships";

async function workspaceData() {
  return core.invoke("get_workspace_data", { projectId });
}

async function allTexts() {
  const data = await workspaceData();
  return Promise.all(
    data.scenes.map((s) => core.invoke("read_manuscript", { projectId, manuscriptPath: s.manuscript_path })),
  );
}

async function toWorkspace() {
  await nav(page, "Workspace").click();
  await page.locator(".scene-card").first().waitFor();
}

/** Clicks into the document as soon as it takes clicks and types at once. */
async function typeAtOnce(words) {
  await page.locator(".editor-scene__tiptap").click();
  await page.keyboard.type(words, { delay: 5 });
  await page
    .getByRole("status")
    .filter({ hasText: /^Saved$/ })
    .waitFor({ timeout: 15000 });
  const texts = await waitFor(async () => {
    const t = await allTexts();
    return t.some((x) => x.includes(words)) ? t : null;
  }, `"${words}" in a scene file`).catch(async () => {
    assert.fail(`"${words}" is not in any scene file: ${JSON.stringify(await allTexts())}`);
  });
  assert.equal(texts.filter((x) => x.includes(words)).length, 1);
}

const app = coreForFile({}, async () => {
  core = await connectCore(app.tolvan.address);
  await skipWalkthrough(core);
  page = await app.browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.on("websocket", (socket) =>
    socket.on("framesent", (f) => {
      const frame = JSON.parse(String(f.payload));
      if (frame.kind === "invoke") sent.push(frame);
    }),
  );
  projectId = (await core.invoke("create_project", { name: "Harbour" })).project_id;

  // Book 1: chapter 1 with two scenes, chapter 2 with three; a second book.
  let data = await workspaceData();
  const bookId = data.books[0].id;
  const first = data.chapters.find((c) => c.chapter_type !== "front_matter");
  await core.invoke("add_scene", { projectId, chapterId: first.id });
  const second = (await core.invoke("add_chapter", { projectId, bookId, name: "Second" })).chapter;
  await core.invoke("add_scene", { projectId, chapterId: second.id });
  await core.invoke("add_scene", { projectId, chapterId: second.id });
  await core.invoke("add_book", { projectId, name: "Book 2" });
  data = await workspaceData();
  for (const s of data.scenes)
    await core.invoke("write_manuscript", {
      projectId,
      manuscriptPath: s.manuscript_path,
      content: `<p>Scene ${s.id} stands here with a few words of its own.</p>`,
    });
  // The project opens from the recent list; the editor has not been shown yet.
  await page.goto(app.tolvan.address);
  await page.getByRole("button", { name: /^Harbour/ }).click();
  await page.locator(".scene-card").first().waitFor();
});

after(() => core?.close());

// Each way in, then a click into the page and typing at once.
const ways = [
  [
    "the navigation",
    async () => {
      await toWorkspace();
      await nav(page, "Editor").click();
    },
  ],
  [
    "Open in Editor",
    async () => {
      await toWorkspace();
      await page.locator(".scene-card").nth(1).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Open in Editor" }).click();
    },
  ],
  [
    "a search result",
    async () => {
      await toWorkspace();
      await page.keyboard.press("Control+f");
      await page.getByPlaceholder("Search scenes, chapters, manuscripts…").fill("stands");
      await page.getByRole("option").filter({ hasText: "Manuscript" }).first().click();
    },
  ],
  [
    "a change of book",
    async () => {
      await nav(page, "Editor").click();
      await page.locator(".editor__manuscript--ready").waitFor();
      const book = page.getByLabel("Book");
      const current = await book.evaluate((el) => el.selectedOptions[0].textContent);
      await book.selectOption({ label: current === "Book 2" ? "Book 1" : "Book 2" });
    },
  ],
];

const typingTest = ([way, open]) =>
  test(`typing at once after opening the editor through ${way} keeps every keystroke in order`, async () => {
    await open();
    await typeAtOnce(`${TEXT} (${way})`);
  });

// The first way runs on an editor never shown before, as for a new project.
typingTest(ways[0]);

test("opening the editor reads the chapter shown and no other", async () => {
  await toWorkspace();
  const data = await workspaceData();
  const first = data.chapters
    .filter((c) => c.chapter_type !== "front_matter" && c.book_id === data.books[0].id)
    .sort((a, b) => a.sort_order - b.sort_order)[0];
  const wanted = data.scenes.filter((s) => s.chapter_id === first.id).map((s) => s.manuscript_path);
  // Scene 1 of chapter 1, through its card.
  await page
    .locator(`.scene-card[data-scene-id="${data.scenes.find((s) => s.chapter_id === first.id).id}"]`)
    .click({ button: "right" });
  sent.length = 0;
  await page.getByRole("menuitem", { name: "Open in Editor" }).click();
  await page.locator(".editor__manuscript--ready").waitFor();
  const read = sent.filter((f) => f.cmd === "read_manuscript").map((f) => f.args.manuscriptPath);
  assert.deepEqual([...read].sort(), [...wanted].sort());

  // Another chapter is read when the writer moves to it.
  sent.length = 0;
  await page.getByLabel("Chapter").selectOption({ label: "Chapter 2: Second" });
  await page.getByRole("heading", { name: /Chapter 2/ }).waitFor();
  await page.locator(".editor__manuscript--ready").waitFor();
  const second = data.chapters.find((c) => c.name === "Second");
  const more = sent.filter((f) => f.cmd === "read_manuscript").map((f) => f.args.manuscriptPath);
  assert.deepEqual(
    [...more].sort(),
    data.scenes
      .filter((s) => s.chapter_id === second.id)
      .map((s) => s.manuscript_path)
      .sort(),
  );
  await toWorkspace();
});

for (const way of ways.slice(1)) typingTest(way);
