// Work the project file lacks is kept aside, told, and brought back: an older
// copy of the project file is put back while the project is open, as a
// backup restore does, and the writer's next save finds it.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, statSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { SCREENSHOTS, auditThemes, findingsTable } from "./audit.mjs";
import { connectCore, coreForEachTest, invokeInPage, openProject, waitFor } from "./support.mjs";

const LINES = "The ferry left at dawn. Nobody on the quay looked back.";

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

test("an older copy put back is named, and the writer's lines come back from the kept-aside entry", async () => {
  const { context, page, projectId } = await openProject(app, "Harbour", {
    viewport: { width: 1200, height: 800 },
  });
  const file = join(app.tolvan.home, "Harbour.tolvan");
  const older = join(app.tolvan.home, "older-backup.tolvan");
  copyKeepingTimes(file, older);

  // The writer's lines, saved into the project file.
  await page.getByRole("button", { name: "Editor", exact: true }).click();
  await page.locator(".editor__manuscript--ready").waitFor();
  await page.locator(".editor-scene__tiptap").click();
  await page.keyboard.type(LINES);
  await page
    .getByRole("status")
    .filter({ hasText: /^Saved$/ })
    .waitFor();
  const before = statSync(file).mtimeMs;
  await fileSave(page);
  await waitFor(() => statSync(file).mtimeMs !== before, "the save into the project file", 30000);

  // The backup from before those lines is put back; the next save finds it.
  copyKeepingTimes(older, file);
  await fileSave(page);
  const conflict = page.getByRole("alertdialog", { name: "An Older Copy of the File Was Put Back" });
  await conflict.waitFor({ timeout: 30000 });
  assert.match(await conflict.innerText(), /older copy/);
  assert.doesNotMatch(await conflict.innerText(), /another device|another computer/i);
  const findings = await auditThemes(page, "sync-conflict dialog");
  // Nothing behind the dialog says the file was saved.
  assert.equal(
    await page
      .getByRole("status")
      .filter({ hasText: /^Saved$/ })
      .count(),
    0,
  );

  await conflict.getByRole("button", { name: "Reload Older Copy" }).click();

  // The page reloads with the project as the older copy has it, and says what was kept.
  const notice = page.getByRole("alertdialog", { name: "Work Kept Aside" });
  await notice.waitFor({ timeout: 30000 });
  assert.match(await notice.innerText(), /1 scene/);
  await notice.getByRole("button", { name: "Show Kept Work" }).click();

  const entry = page.getByRole("dialog", { name: "Kept Work from “Harbour”" });
  await entry.waitFor();
  const kept = entry.getByRole("group", { name: /^Kept version of/ });
  const current = entry.getByRole("group", { name: /^Current text of/ });
  await kept.getByText(LINES).waitFor();
  assert.doesNotMatch(await current.innerText(), /ferry/);
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}kept-aside-entry.png` });
  findings.push(...(await auditThemes(page, "kept-aside entry")));
  assert.equal(findings.length, 0, `serious or critical accessibility findings:\n${findingsTable(findings)}`);

  await entry.getByRole("button", { name: "Restore This Version" }).click();
  await entry.getByRole("button", { name: "Restored" }).waitFor();
  await current.getByText(LINES).waitFor();

  // The scene holds the lines again, and the editor shows them.
  const data = await invokeInPage(page, "get_workspace_data", { projectId });
  const core = await connectCore(app.tolvan.address);
  const texts = await Promise.all(
    data.scenes.map((s) => core.invoke("read_manuscript", { projectId, manuscriptPath: s.manuscript_path })),
  );
  core.close();
  assert.equal(texts.filter((t) => t.includes(LINES)).length, 1);
  await entry.getByRole("button", { name: "Close" }).click();
  await entry.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Editor", exact: true }).click();
  await page.locator(".editor-scene__tiptap").getByText(LINES).waitFor();
  await context.close();
});
