// The export dialog against the real core: the typeset preview follows a
// setting, and an export writes a PDF that holds the book's text.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import pngjs from "pngjs";
import { connectCore, coreForFile, openWindow, skipWalkthrough, waitFor } from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;
// Reviewed pictures of the exported book's first pages, at 30 dpi in grey.
// TOLVAN_UPDATE_PICTURES=1 writes new ones, to be looked at before committing.
const PICTURES = new URL("./pictures/", import.meta.url).pathname;
const PICTURE_PAGES = 6;
// A pixel differs when its grey moves by more than this; a page differs when
// more than this share of its pixels do (one in 5,000, some nine pixels of a
// page). Antialiasing moves a few pixels a little; a folio that comes or goes
// moves some seventy, a changed line, font or margin thousands.
const PIXEL_TOLERANCE = 48;
const PAGE_TOLERANCE = 0.0002;

/** Where a rendered page differs from its reviewed picture: null, or why. */
function pictureDifference(rendered, reference) {
  const a = pngjs.PNG.sync.read(readFileSync(rendered));
  const b = pngjs.PNG.sync.read(readFileSync(reference));
  if (a.width !== b.width || a.height !== b.height)
    return `its size is ${a.width}×${a.height}, the picture's ${b.width}×${b.height}`;
  let differing = 0;
  // Both decode to RGBA; grey pages carry the same value in R, G and B.
  for (let i = 0; i < a.data.length; i += 4)
    if (Math.abs(a.data[i] - b.data[i]) > PIXEL_TOLERANCE) differing += 1;
  const share = differing / (a.width * a.height);
  return share > PAGE_TOLERANCE ? `${differing} pixels (${(share * 100).toFixed(3)} %) differ` : null;
}

/** The book's first pages against the reviewed pictures. */
function checkPictures(pdf) {
  const dir = mkdtempSync(join(tmpdir(), "tolvan-pages-"));
  try {
    const range = ["-f", "1", "-l", String(PICTURE_PAGES)];
    execFileSync("pdftoppm", ["-r", "30", "-gray", "-png", ...range, pdf, join(dir, "page")]);
    // Named page-1.png or page-01.png, as the book's page count has digits.
    const files = readdirSync(dir).sort();
    assert.equal(files.length, PICTURE_PAGES);
    for (let n = 1; n <= PICTURE_PAGES; n += 1) {
      const rendered = join(dir, files[n - 1]);
      const reference = join(PICTURES, `export-page-${n}.png`);
      if (process.env.TOLVAN_UPDATE_PICTURES) {
        mkdirSync(PICTURES, { recursive: true });
        copyFileSync(rendered, reference);
        continue;
      }
      const difference = existsSync(reference)
        ? pictureDifference(rendered, reference)
        : "there is no picture";
      if (difference) copyFileSync(rendered, join(SCREENSHOTS, `export-page-${n}.png`));
      assert.equal(
        difference,
        null,
        `page ${n} of the exported book looks different: ${difference}. It is in build/screenshots; ` +
          "when the change is meant, run with TOLVAN_UPDATE_PICTURES=1 and review the new pictures.",
      );
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const app = coreForFile({}, () => skipWalkthrough(app.tolvan.address));

// The preview page on show, as the writer sees it.
async function shownPage(dialog) {
  await dialog.locator(".export-preview__page .spinner").waitFor({ state: "detached", timeout: 30000 });
  return (await dialog.locator(".export-preview__image").screenshot()).toString("base64");
}

test("the preview follows a setting and Export writes the typeset book", async () => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  const { context, page } = await openWindow(app, { viewport: { width: 1400, height: 900 } });

  // A project with real chapters: the Murder Mystery template.
  await page.getByRole("button", { name: /^Explore story templates/ }).click();
  const picker = page.getByRole("dialog", { name: "Choose a template" });
  const card = picker.locator(".template-card").filter({ hasText: "Murder Mystery" });
  await card.locator(".template-card__header").click();
  await card.getByRole("button", { name: "Use" }).click();
  await page.getByPlaceholder("Project name...").fill("Ashcombe");
  await page.getByRole("button", { name: "Create", exact: true }).click();
  const save = page.getByRole("dialog", { name: "Save" });
  await save.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();

  await page.getByRole("menubar").getByRole("menuitem", { name: "File" }).click();
  await page.getByRole("menuitem", { name: /^Export…/ }).click();
  const dialog = page.getByRole("dialog", { name: "Export" });
  await dialog.locator(".export-preview__image").waitFor({ timeout: 30000 });
  // The first chapter's opening, after the title and contents pages.
  for (const shown of [2, 3]) {
    await dialog.getByRole("button", { name: "Next ›" }).click();
    await dialog.getByText(new RegExp(`^Page ${shown} of \\d+$`)).waitFor();
  }
  const before = await shownPage(dialog);

  // A larger body size sets the page again: the preview changes on its own.
  await dialog.getByLabel("Font Size").fill("15");
  await waitFor(
    async () => (await shownPage(dialog)) !== before,
    "the preview to follow the font size",
    30000,
  );
  await dialog.screenshot({ path: join(SCREENSHOTS, "export-preview-chapter-opening.png") });
  await dialog.getByRole("button", { name: "Next ›" }).click();
  await dialog.getByText(/^Page 4 of \d+$/).waitFor();
  await dialog.screenshot({ path: join(SCREENSHOTS, "export-preview-next-page.png") });

  await dialog.getByRole("button", { name: "Export PDF" }).click();
  const saveAs = page.getByRole("dialog", { name: "Save" });
  assert.equal(await saveAs.getByLabel("File name").inputValue(), "Death at Ashcombe Hall.pdf");
  // Nothing is being written while the save dialog waits for a name.
  assert.equal(await dialog.getByRole("button", { name: "Exporting…" }).count(), 0);
  await saveAs.getByRole("button", { name: "Save", exact: true }).click();
  const pdf = join(app.tolvan.home, "Death at Ashcombe Hall.pdf");
  await waitFor(() => existsSync(pdf), "the exported PDF", 60000);
  // The export ends with word of where the book went.
  await dialog
    .getByRole("status")
    .filter({ hasText: `Exported to ${pdf}` })
    .waitFor({ timeout: 60000 });
  await dialog.getByRole("button", { name: "Export PDF" }).waitFor();
  assert.equal(readFileSync(pdf).subarray(0, 5).toString(), "%PDF-");
  // The preview counts the pages of the book it shows the opening of.
  const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }))[1]);
  const counted = await dialog.getByText(/^Page \d+ of \d+$/).textContent();
  assert.equal(Number(/of (\d+)$/.exec(counted)[1]), pages);
  const text = execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" });
  assert.match(text, /Death at Ashcombe Hall/);
  assert.match(text, /Interviews/);
  // A writer sees a book: its first pages look as they were reviewed.
  checkPictures(pdf);

  // The book's own scenes are in the file too, not only its headings.
  const core = await connectCore(app.tolvan.address);
  const recent = await core.invoke("get_recent_projects");
  const projectId = recent.find((p) => p.name === "Ashcombe").project_id;
  const { books } = await core.invoke("get_workspace_data", { projectId });
  const content = await core.invoke("export_book_content", { projectId, bookId: books[0].id });
  core.close();
  const words = content.chapters
    .flatMap((c) => c.scenes)
    .map((s) =>
      s.html
        .replace(/<[^>]+>/g, " ")
        .replace(/\s+/g, " ")
        .trim(),
    )
    .filter((t) => t !== "");
  assert.ok(words.length > 0);
  const flat = text.replace(/\s+/g, " ");
  for (const scene of words) assert.ok(flat.includes(scene.split(" ").slice(0, 4).join(" ")), scene);

  // The typesetting helper holds none of the window's connections: the page
  // loads again after an export, and the core answers it.
  await page.reload();
  await page.getByRole("heading", { name: "Workspace" }).waitFor({ timeout: 30000 });
  await page.getByRole("menubar").getByRole("menuitem", { name: "File" }).click();
  await page.getByRole("menuitem", { name: /^Export…/ }).click();
  await page
    .getByRole("dialog", { name: "Export" })
    .locator(".export-preview__image")
    .waitFor({ timeout: 30000 });
  await context.close();
});
