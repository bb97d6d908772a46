// Work the project file lacks is kept aside, told, and brought back, by the
// keyboard alone once the file has moved: an older copy of the project file
// put back while the project is open (as a backup restore does), and another
// program's save followed by Reload. The compare view opens on the difference
// in a twelve-paragraph scene, the restore brings it back and is recorded on
// the entry.
import assert from "node:assert/strict";
import { copyFileSync, statSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { auditThemes, findingsTable } from "./audit.mjs";
import {
  connectCore,
  coreForEachTest,
  invokeInPage,
  nav,
  openProject,
  startTolvan,
  waitFor,
} from "./support.mjs";

const PARAGRAPHS = Array.from(
  { length: 12 },
  (_, i) => `Paragraph ${i + 1}: the ferry crossed the grey water while the gulls kept watch.`,
);

const app = coreForEachTest();

/** A copy with the original's times, as `cp -p` or a backup restore makes it. */
function copyKeepingTimes(from, to) {
  copyFileSync(from, to);
  const { atime, mtime } = statSync(from);
  utimesSync(to, atime, mtime);
}

async function fileSave(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "File" }).click();
  await page.getByRole("menu", { name: "File" }).getByRole("menuitem", { name: "Save", exact: true }).click();
}

/** Tab until `target` has the focus, as a writer without a mouse does. */
async function tabTo(page, target, most = 60) {
  await target.waitFor();
  for (let i = 0; i < most; i++) {
    if (await target.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press("Tab");
  }
  const at = await page.evaluate(() => {
    const el = document.activeElement;
    const layers = [...document.querySelectorAll('[role="dialog"],[role="alertdialog"]')].map(
      (d) => d.getAttribute("aria-label") ?? d.textContent?.slice(0, 60),
    );
    return { on: `${el?.tagName} ${el?.className} ${el?.textContent?.slice(0, 60)}`, layers };
  });
  throw new Error(`Tab never reached ${target}; focus on ${JSON.stringify(at)}`);
}

/** Presses a button by the keyboard: Tab to it, then Enter. */
async function press(page, button) {
  await tabTo(page, button);
  await page.keyboard.press("Enter");
}

/** The text of the difference a column shows as current, when it stands within the column and the window. */
const differenceInView = (column) =>
  column.evaluate((el) => {
    const at = el.querySelector(".kept-diff--at");
    if (!at) return null;
    const box = el.getBoundingClientRect();
    const mark = at.getBoundingClientRect();
    const inside = mark.top >= box.top - 1 && mark.top < box.bottom && mark.bottom <= window.innerHeight;
    return inside ? at.textContent : null;
  });

/** The scene's text as the core holds it. */
async function sceneText(address, projectId, path) {
  const core = await connectCore(address);
  const text = await core.invoke("read_manuscript", { projectId, manuscriptPath: path });
  core.close();
  return text;
}

/** Types the twelve paragraphs into the scene and saves them into the project file; answers the scene's path. */
async function twelveParagraphScene(page, projectId, file) {
  await nav(page, "Editor").click();
  await page.locator(".editor__manuscript--ready").waitFor();
  await page.locator(".editor-scene__tiptap").click();
  await page.keyboard.type(PARAGRAPHS.join("\n"));
  const data = await invokeInPage(page, "get_workspace_data", { projectId });
  const paths = data.scenes.map((s) => s.manuscript_path);
  const path = await waitFor(async () => {
    for (const p of paths) {
      if ((await sceneText(app.tolvan.address, projectId, p)).includes("Paragraph 12:")) return p;
    }
    return null;
  }, "the twelve paragraphs written");
  const before = statSync(file).mtimeMs;
  await fileSave(page);
  await waitFor(() => statSync(file).mtimeMs !== before, "the save into the project file", 30000);
  return path;
}

/** Types `words` at the end of the scene in the editor and waits for them to be written. */
async function typeAtEnd(page, projectId, path, words) {
  await page.locator(".editor-scene__tiptap").getByText("Paragraph 12:").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(words);
  await waitFor(
    async () => (await sceneText(app.tolvan.address, projectId, path)).includes(words.trim()),
    "the typed words written",
  );
}

/** Saves into the project file and answers the conflict dialog that names `title`. */
async function saveIntoMovedFile(page, title) {
  await fileSave(page);
  const conflict = page.getByRole("alertdialog", { name: title });
  await conflict.waitFor({ timeout: 30000 });
  return conflict;
}

/** From the notice after a reload to the opened entry, by the keyboard. */
async function showKeptWork(page, name) {
  const notice = page.getByRole("alertdialog", { name: "Work Kept Aside" });
  await notice.waitFor({ timeout: 30000 });
  const told = await notice.innerText();
  // Named as the writer knows it: no internal folder, no title cut inside a word.
  assert.doesNotMatch(told, /_replaced|\/projects\//);
  assert.match(told, /listed under Kept-Aside Work on the welcome page/);
  await press(page, notice.getByRole("button", { name: "Show Kept Work" }));
  const entry = page.getByRole("dialog", { name: `Kept Work from “${name}”` });
  await entry.waitFor();
  return entry;
}

/** Restores the scene by the keyboard; answers the current-text column, which has the focus after. */
async function restoreByKeyboard(page, entry) {
  await press(page, entry.getByRole("button", { name: "Restore This Version" }));
  await entry.getByRole("button", { name: "Restored" }).waitFor();
  const current = entry.getByRole("region", { name: /^Current text of/ });
  await waitFor(
    () => current.evaluate((el) => el === document.activeElement),
    "the focus on the restored text",
  );
  return current;
}

test("an older copy put back: the compare view opens on the typed lines, and they come back by keyboard", async () => {
  const { context, page, projectId } = await openProject(app, "Harbour", {
    viewport: { width: 1200, height: 800 },
  });
  const file = join(app.tolvan.home, "Harbour.tolvan");
  const path = await twelveParagraphScene(page, projectId, file);
  const older = join(app.tolvan.home, "older-backup.tolvan");
  copyKeepingTimes(file, older);

  // The writer's lines at the end of the last paragraph, saved into the file.
  const typed = " Nobody on the quay looked back.";
  await typeAtEnd(page, projectId, path, typed);
  const before = statSync(file).mtimeMs;
  await fileSave(page);
  await waitFor(() => statSync(file).mtimeMs !== before, "the save into the project file", 30000);

  // The backup from before those lines is put back; the next save finds it.
  copyKeepingTimes(older, file);
  const conflict = await saveIntoMovedFile(page, "An Older Copy of the File Was Put Back");
  assert.doesNotMatch(await conflict.innerText(), /another device|another computer/i);
  // Each choice reads on one line, however many there are.
  const brokenLabels = await conflict.getByRole("button").evaluateAll((buttons) =>
    buttons
      .filter((b) => {
        const range = document.createRange();
        range.selectNodeContents(b);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
      })
      .map((b) => b.textContent),
  );
  assert.deepEqual(brokenLabels, []);
  const findings = await auditThemes(page, "sync-conflict dialog");
  await press(page, conflict.getByRole("button", { name: "Reload Older Copy" }));

  const entry = await showKeptWork(page, "Harbour");
  await entry.locator(".kept-scene__text").first().waitFor();
  const kept = entry.getByRole("region", { name: /^Kept version of/ });
  const current = entry.getByRole("region", { name: /^Current text of/ });
  // Eleven shared paragraphs folded; the difference is on screen at once.
  assert.equal(await kept.locator(".kept-fold").innerText(), "11 unchanged paragraphs");
  assert.match(await differenceInView(kept), /Nobody on the quay looked back\./);
  assert.match(await differenceInView(current), /Paragraph 12:/);
  await tabTo(page, kept);
  await page.keyboard.press("n");
  assert.equal(await entry.locator(".kept-scene__at").innerText(), "Difference 1 of 1");
  findings.push(...(await auditThemes(page, "kept-aside compare view")));
  assert.equal(findings.length, 0, `serious or critical accessibility findings:\n${findingsTable(findings)}`);

  await restoreByKeyboard(page, entry);
  const restored = await sceneText(app.tolvan.address, projectId, path);
  assert.equal(restored.match(/Paragraph \d+:/g).length, 12);
  assert.match(restored, /watch\. Nobody on the quay looked back\./);
  // The entry records it.
  await waitFor(async () => /Restored \d\d:\d\d/.test(await entry.innerText()), "the entry's restore record");
  const listed = await invokeInPage(page, "list_kept_aside");
  assert.deepEqual(
    listed[0].restored.map((r) => r.path),
    [path],
  );
  await page.keyboard.press("Escape");
  await entry.waitFor({ state: "detached" });
  await nav(page, "Editor").click();
  await page.locator(".editor-scene__tiptap").getByText("Nobody on the quay looked back.").waitFor();
  await context.close();
});

test("another program's save, then Reload: both differences reached by keys, restored, recorded on the welcome page", async () => {
  const { context, page, projectId } = await openProject(app, "Two Desks", {
    viewport: { width: 760, height: 700 },
  });
  const file = join(app.tolvan.home, "Two Desks.tolvan");
  const path = await twelveParagraphScene(page, projectId, file);

  // The other program opens the same file, rewrites the third paragraph and saves.
  const other = await startTolvan();
  try {
    const core = await connectCore(other.address);
    const opened = await core.invoke("open_project", { filePath: file });
    const text = await core.invoke("read_manuscript", { projectId: opened.project_id, manuscriptPath: path });
    await core.invoke("write_manuscript", {
      projectId: opened.project_id,
      manuscriptPath: path,
      content: text.replace(PARAGRAPHS[2], "Paragraph 3: the other desk rewrote this line entirely."),
    });
    await core.invoke("close_project", { projectId: opened.project_id });
    core.close();
  } finally {
    await other.stop();
  }

  // Meanwhile the writer adds to the last paragraph here.
  const typed = " The lamp on the pier went out.";
  await typeAtEnd(page, projectId, path, typed);
  const conflict = await saveIntoMovedFile(page, "File Updated on Another Device");
  await press(page, conflict.getByRole("button", { name: "Reload Newer Version" }));

  const entry = await showKeptWork(page, "Two Desks");
  await entry.locator(".kept-scene__text").first().waitFor();
  const kept = entry.getByRole("region", { name: /^Kept version of/ });
  const current = entry.getByRole("region", { name: /^Current text of/ });
  const at = entry.locator(".kept-scene__at");
  assert.equal(await at.innerText(), "Difference 1 of 2");
  assert.match(await differenceInView(current), /the other desk rewrote/);
  await tabTo(page, kept);
  await page.keyboard.press("n");
  await waitFor(async () => (await at.innerText()) === "Difference 2 of 2", "the second difference");
  assert.match(await differenceInView(kept), /The lamp on the pier went out\./);
  await page.keyboard.press("p");
  await waitFor(async () => (await at.innerText()) === "Difference 1 of 2", "the first difference again");
  const findings = await auditThemes(page, "kept-aside compare view at 760 px");
  assert.equal(findings.length, 0, `serious or critical accessibility findings:\n${findingsTable(findings)}`);

  await restoreByKeyboard(page, entry);
  const restored = await sceneText(app.tolvan.address, projectId, path);
  assert.match(restored, /watch\. The lamp on the pier went out\./);
  assert.ok(restored.includes(PARAGRAPHS[2]));
  assert.doesNotMatch(restored, /other desk/);
  await page.keyboard.press("Escape");
  await entry.waitFor({ state: "detached" });

  // The welcome page's entry shows the restore, and its Delete question what is left.
  await nav(page, "Projects").click();
  const listed = page.getByRole("region", { name: "Kept-Aside Work" }).getByRole("listitem").first();
  await listed.getByText(/^Restored \d\d:\d\d$/).waitFor({ timeout: 30000 });
  await listed.getByRole("button", { name: "Delete kept work of Two Desks" }).click();
  const question = page.getByRole("alertdialog", { name: "Delete Kept Work" });
  await question.waitFor();
  assert.match(await question.innerText(), /What was restored from it is in the project now\./);
  assert.doesNotMatch(await question.innerText(), /It is in no project file/);
  await question.getByRole("button", { name: "Keep It" }).click();
  await context.close();
});

test("a character changed on both sides is compared field by field and one field taken back", async () => {
  const { context, page, projectId } = await openProject(app, "Lighthouse", {
    viewport: { width: 760, height: 700 },
  });
  const file = join(app.tolvan.home, "Lighthouse.tolvan");
  const character = (id, goals, backstory) =>
    invokeInPage(page, "update_character", {
      projectId,
      id,
      name: "Maren",
      aliases: "[]",
      role: "minor",
      description: "",
      appearance: "",
      personality: "",
      speakingStyle: "",
      backstory,
      goals,
      strengths: "",
      weaknesses: "",
      arcNotes: "",
    });
  const { id } = await invokeInPage(page, "add_character", { projectId, name: "Maren", role: "minor" });
  await character(id, "keep the light", "");
  await invokeInPage(page, "save_project", { projectId });
  const older = join(app.tolvan.home, "older-lighthouse.tolvan");
  copyKeepingTimes(file, older);
  await character(id, "leave the island", "Raised by the keeper.");
  await invokeInPage(page, "save_project", { projectId });
  copyKeepingTimes(older, file);

  const conflict = await saveIntoMovedFile(page, "An Older Copy of the File Was Put Back");
  await press(page, conflict.getByRole("button", { name: "Reload Older Copy" }));
  const entry = await showKeptWork(page, "Lighthouse");
  await press(page, entry.getByRole("button", { name: "Compare fields of character Maren" }));
  const fields = entry.getByRole("table", { name: "Fields of Maren that differ" });
  await fields.waitFor();
  assert.deepEqual(await fields.locator("tbody th").allInnerTexts(), ["Backstory", "Goals"]);
  const findings = await auditThemes(page, "kept row fields at 760 px");
  assert.equal(findings.length, 0, `serious or critical accessibility findings:\n${findingsTable(findings)}`);

  await press(page, entry.getByRole("button", { name: "Use kept value of Goals" }));
  await waitFor(
    async () => (await fields.locator("tbody th").allInnerTexts()).join() === "Backstory",
    "Goals taken back",
  );
  const characters = await invokeInPage(page, "get_all_characters", { projectId });
  assert.deepEqual(
    characters.map((c) => [c.name, c.goals, c.backstory]),
    [["Maren", "leave the island", ""]],
  );
  // The focus is back on the row, and the entry records the field.
  assert.equal(
    await page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
    "Compare fields of character Maren",
  );
  const listed = await invokeInPage(page, "list_kept_aside");
  assert.deepEqual(
    listed[0].restored.map((r) => [r.table, r.field]),
    [["characters", "goals"]],
  );
  await context.close();
});
