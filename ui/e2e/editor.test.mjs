// Writing in the editor, against the real core: autosave into the scene
// files, splitting, reloading, undo across breaks, find and replace, reader
// notes and restoring a snapshot.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, test } from "node:test";
import { connectCore, coreForFile, openProject, waitFor } from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;

let page;
let core;
let projectId;

async function chapterScenes() {
  const data = await core.invoke("get_workspace_data", { projectId });
  const chapter = data.chapters.find(
    (c) =>
      c.chapter_type !== "front_matter" &&
      c.sort_order ===
        Math.min(...data.chapters.filter((x) => x.chapter_type !== "front_matter").map((x) => x.sort_order)),
  );
  return data.scenes.filter((s) => s.chapter_id === chapter.id).sort((a, b) => a.sort_order - b.sort_order);
}

async function sceneTexts() {
  const scenes = await chapterScenes();
  return Promise.all(
    scenes.map((s) => core.invoke("read_manuscript", { projectId, manuscriptPath: s.manuscript_path })),
  );
}

const document = () => page.locator(".editor-scene__tiptap");

async function openEditor() {
  await page.getByRole("button", { name: "Editor", exact: true }).click();
  await page.locator(".editor__manuscript--ready").waitFor();
}

async function saved() {
  await page
    .getByRole("status")
    .filter({ hasText: /^Saved$/ })
    .waitFor({ timeout: 10000 });
}

const app = coreForFile({}, async () => {
  core = await connectCore(app.tolvan.address);
  ({ page, projectId } = await openProject(app, "Salt Roads", {
    viewport: { width: 1200, height: 800 },
    fileName: "salt-roads.tolvan",
  }));
  await openEditor();
});

after(() => core?.close());

test("typed text reaches the scene file after the autosave", async () => {
  await document().click();
  await page.keyboard.type("The tide came in over the salt flats. The ferry waited.");
  await saved();
  const [text] = await sceneTexts();
  assert.match(text, /The tide came in over the salt flats\. The ferry waited\./);
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}editor.png` });
});

test("splitting at the cursor gives two scene files", async () => {
  await page.getByText("The ferry waited.").click();
  await page.keyboard.press("End");
  for (let i = 0; i < "The ferry waited.".length; i++) await page.keyboard.press("ArrowLeft");
  // The shortcut is the one the scene menu names, and it is no other action's.
  const label = await page.getByTitle("Scene actions").locator("option[value=split]").textContent();
  assert.equal(label, "Split at Cursor (Ctrl+Alt+S)");
  await page.keyboard.press("Control+Alt+s");
  await waitFor(async () => (await chapterScenes()).length === 2, "the second scene");
  assert.equal(await page.getByRole("dialog", { name: "Save" }).count(), 0);
  await page.locator(".editor-break").nth(1).waitFor();
  const texts = await waitFor(async () => {
    const t = await sceneTexts();
    return t[1]?.includes("The ferry waited.") ? t : null;
  }, "the split texts");
  assert.match(texts[0], /salt flats\./);
  assert.doesNotMatch(texts[0], /ferry/);
});

test("undo takes back typing but never a scene break", async () => {
  await page.getByText("The ferry waited.").click();
  await page.keyboard.press("End");
  await page.keyboard.type(" Gulls.");
  for (let i = 0; i < 10; i++) await page.keyboard.press("Control+z");
  assert.equal(await page.locator(".editor-break").count(), 2);
  assert.doesNotMatch(await document().innerText(), /Gulls/);
  await page.getByText("The ferry waited.").click();
  await page.keyboard.press("Home");
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Backspace");
  assert.equal(await page.locator(".editor-break").count(), 2);
});

test("find and replace works across scenes", async () => {
  await page.keyboard.press("Control+f");
  await page.getByPlaceholder("Find...").fill("the");
  await page.getByText(/^\d+ \/ \d+$/).waitFor();
  // A match is marked inside its line; nothing else's style turns it into a block.
  const matches = await page.evaluate(() =>
    [...globalThis.document.querySelectorAll(".editor-scene__tiptap span")]
      .filter((el) => el.textContent.toLowerCase() === "the")
      .map((el) => getComputedStyle(el).display),
  );
  assert.ok(matches.length > 0);
  assert.deepEqual([...new Set(matches)], ["inline"]);
  await page.getByPlaceholder("Find...").fill("salt");
  await page.getByPlaceholder("Replace...").fill("grey");
  await page.getByRole("button", { name: "All", exact: true }).click();
  await page.getByRole("button", { name: "Close find bar" }).click();
  await saved();
  const texts = await waitFor(async () => {
    const t = await sceneTexts();
    return t[0].includes("grey flats") ? t : null;
  }, "the replaced text");
  assert.doesNotMatch(texts.join(""), /salt/);
});

test("a reload loses nothing that was saved", async () => {
  await page.getByText("The ferry waited.").click();
  await page.keyboard.press("End");
  await page.keyboard.type(" Night fell.");
  await saved();
  await page.keyboard.type(" Unsaved");
  await page.reload();
  await page.getByRole("navigation", { name: "Pages" }).waitFor();
  await openEditor();
  await page.getByText(/Night fell\./).waitFor();
  const texts = await sceneTexts();
  assert.match(texts[1], /Night fell\./);
});

test("a reader note made in the reader shows in the editor", async () => {
  await page.getByRole("button", { name: "Reader", exact: true }).click();
  const scene = page.locator(".reader__scene");
  await scene.waitFor();
  await page.evaluate(() => {
    const root = globalThis.document.querySelector(".reader__scene");
    const walker = globalThis.document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.data.indexOf("tide");
      if (at === -1) continue;
      const range = globalThis.document.createRange();
      range.setStart(n, at);
      range.setEnd(n, at + 4);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return;
    }
  });
  await scene.dispatchEvent("contextmenu", { bubbles: true, clientX: 200, clientY: 200, button: 2 });
  await page.getByRole("button", { name: "Add blue note" }).click();
  await page.getByPlaceholder("Add a note...").fill("Check the tide tables");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page.locator("mark.reader-highlight").waitFor();
  await openEditor();
  await page.locator('.editor-scene__tiptap span[data-note-id][data-note-color="blue"]').waitFor();
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.getByRole("button", { name: "Reader", exact: true }).click();
  await page.locator(".reader__scene").waitFor();
  await page.screenshot({ path: `${SCREENSHOTS}reader.png` });
  await openEditor();
});

test("a scene comes back from a snapshot", async () => {
  await core.invoke("commit_all_changes", { projectId, message: "Before the storm" });
  await page.getByText(/The ferry waited\./).click();
  await page.keyboard.press("End");
  await page.keyboard.type(" A storm broke.");
  await saved();
  // The menu item File > Version History… switches to the page.
  await page.getByRole("menuitem", { name: "File" }).click();
  await page.getByRole("menuitem", { name: /Version History/ }).click();
  await page.getByRole("button", { name: /Before the storm/ }).click();
  await page.getByRole("button", { name: "Restore this version" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Restore", exact: true }).click();
  await page.locator(".editor__manuscript--ready").waitFor();
  await waitFor(async () => !(await sceneTexts())[1].includes("A storm broke."), "the restored file");
  assert.doesNotMatch(await document().innerText(), /A storm broke/);
});

test("a pasted passage loses its note anchor and AI mark, and each word stays where it stood", async () => {
  await page.getByText(/The ferry waited\./).click();
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  // Copied from another passage: a note anchor holding an AI-written span and words after it.
  const html =
    '<p><span data-note-id="n1">Salt <span data-ai-authored="true">on the</span> wind</span> tonight.</p>';
  await page.evaluate((html) => {
    const data = new DataTransfer();
    data.setData("text/html", html);
    data.setData("text/plain", "Salt on the wind tonight.");
    const target = globalThis.document.activeElement;
    target.dispatchEvent(
      new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
    );
  }, html);
  await page.getByText("Salt on the wind tonight.").waitFor();
  await saved();
  const texts = await waitFor(async () => {
    const t = await sceneTexts();
    return t.some((s) => s.includes("tonight.")) ? t : null;
  }, "the pasted text saved");
  const scene = texts.find((s) => s.includes("tonight."));
  assert.match(scene, /<p>Salt on the wind tonight\.<\/p>/);
  assert.doesNotMatch(scene, /data-note-id="n1"|data-ai-authored/);
});
