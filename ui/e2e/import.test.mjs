// The import wizard against the browser host: a Word manuscript written by
// LibreOffice is dropped on the window, becomes a saved project, is analysed
// by the scripted Ollama server, reviewed with a merge, and finalised; and a
// novel pandoc wrote shows its title page and books as a writer reads them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { connectCore, coreForFile, openWindow, skipWalkthrough, startScriptedAi } from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;

const app = coreForFile(
  // No Secret Service: nothing of the machine's own keyring is touched.
  { env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/tolvan-e2e-bus", DISPLAY: "" } },
  () => skipWalkthrough(app.tolvan.address),
);
let ai;
let scratch;

const MANUSCRIPT = `<html><body>
<p>A note to the reader: the Wend is a real river, and the ferry still crosses it every morning.</p>
<h1>Chapter 1: The Ferry</h1>
<p>Thomas Hale poled the ferry across the Wend while the light went grey.</p>
<p>Tom, his brother said, you will drown one day. Anna Brisk laughed at them both.</p>
<h1>Chapter 2: The Flood</h1>
<p>The water rose in the night. Tommy ran along the bank shouting for Thomas Hale.</p>
<p>At the mill Anna Brisk lit the brass lantern and waited.</p>
</body></html>`;

/** The manuscript as Word writes it: LibreOffice turns the page into a .docx with heading styles. */
function writeDocx(folder) {
  const html = join(folder, "The Wend.html");
  writeFileSync(html, MANUSCRIPT);
  execFileSync(
    "soffice",
    [
      // A profile of its own, so that another LibreOffice running on the machine does not take the job.
      `-env:UserInstallation=file://${join(folder, "lo-profile")}`,
      "--headless",
      "--infilter=HTML (StarWriter)",
      "--convert-to",
      "docx",
      "--outdir",
      folder,
      html,
    ],
    { stdio: "ignore", timeout: 180000 },
  );
  const docx = join(folder, "The Wend.docx");
  assert.equal(existsSync(docx), true, "LibreOffice wrote the .docx");
  return docx;
}

// One answer per extraction pass; each waits a little, so that the progress can be seen.
const ollamaAnswer = (content) => ({
  status: 200,
  stall_ms: 1200,
  body: {
    model: "scripted",
    created_at: "2025-01-01T00:00:00.000000Z",
    message: { role: "assistant", content: JSON.stringify(content) },
    done: true,
    done_reason: "stop",
  },
});
const ROUTES = [
  {
    method: "GET",
    path: "/api/tags",
    replies: [{ body: { models: [{ name: "qwen3.5:4b", size: 2000000000 }] } }],
  },
  { method: "POST", path: "/api/show", replies: [{ body: { capabilities: ["completion", "tools"] } }] },
  {
    method: "POST",
    path: "/api/chat",
    body_contains: "Extract ALL named characters",
    replies: [
      ollamaAnswer([
        { name: "Thomas Hale", role: "protagonist", description: "A ferryman on the Wend", mentions: 3 },
        { name: "Tom", aliases: ["Tommy"], role: "supporting", personality: "Restless", mentions: 2 },
        { name: "Anna Brisk", role: "supporting", description: "The miller's daughter", mentions: 1 },
      ]),
    ],
  },
  {
    method: "POST",
    path: "/api/chat",
    body_contains: "Extract locations, plot-critical items",
    replies: [
      ollamaAnswer({
        locations: [{ name: "The Wend", location_type: "river", description: "A slow grey river" }],
        items: [
          {
            name: "Brass Lantern",
            item_type: "tool",
            description: "Lit at the mill",
            significance: "A signal",
          },
        ],
        events: [{ name: "The Flood", description: "The water rises in the night" }],
      }),
    ],
  },
  {
    method: "POST",
    path: "/api/chat",
    body_contains: "Extract the key character relationships",
    replies: [
      ollamaAnswer([
        { character_a: "Anna Brisk", character_b: "Tom", relationship_type: "friend", label: "old friends" },
        { character_a: "Thomas Hale", character_b: "Anna Brisk", relationship_type: "ally", label: "" },
        { character_a: "Tom", character_b: "Thomas Hale", relationship_type: "sibling", label: "brothers" },
      ]),
    ],
  },
];

before(async () => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  scratch = mkdtempSync(join(tmpdir(), "tolvan-import-e2e-"));
  ai = await startScriptedAi();
  await ai.script(ROUTES);
});
after(async () => {
  await ai?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

/** Drops a file from outside on the element, as a file manager would. */
async function dropFile(page, target, name, bytes) {
  await target.evaluate(
    (element, { name, base64 }) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([data], name));
      for (const type of ["dragenter", "dragover", "drop"])
        element.dispatchEvent(
          new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }),
        );
    },
    { name, base64: Buffer.from(bytes).toString("base64") },
  );
}

test("a novel's title page from pandoc shows as its words, and its prologue under its book", async () => {
  const novel = new URL("../../tests/import/files/salt_road.docx", import.meta.url).pathname;
  const { context, page } = await openWindow(app, { viewport: { width: 1280, height: 860 } });
  await page.getByRole("button", { name: /^Import a manuscript/ }).click();
  const wizard = page.getByRole("dialog", { name: "Import Manuscript" });
  const zone = wizard.getByTestId("import-drop-zone");
  await zone.getByText("Click or drag a manuscript file here").waitFor();
  await dropFile(page, zone, "salt_road.docx", readFileSync(novel));

  await wizard.getByRole("button", { name: "Create Project" }).waitFor({ timeout: 15000 });
  const frontMatter = wizard.getByTestId("import-front-matter");
  await frontMatter.getByText(/^6 words/).waitFor();
  const shown = await frontMatter.locator(".import-front-matter__text").innerText();
  assert.equal(shown, "The Salt Road by Agnes Merrow");
  const chapterTitles = await wizard
    .getByTestId("import-chapter")
    .locator("input")
    .evaluateAll((fields) => fields.map((f) => f.value));
  assert.deepEqual(chapterTitles.slice(0, 4), [
    "Book the First, Prologue",
    "Book the First, Chapter I: The Crossing",
    "Book the First, Chapter II: The Harbour",
    "Book the First, Epilogue",
  ]);
  await context.close();
});

test("a Word manuscript is imported, analysed, reviewed with a merge and finalised", async () => {
  const docx = writeDocx(scratch);
  const { context, page } = await openWindow(app, { viewport: { width: 1280, height: 860 } });

  // Upload: a file of another kind dropped on the zone is passed over.
  await page.getByRole("button", { name: /^Import a manuscript/ }).click();
  const wizard = page.getByRole("dialog", { name: "Import Manuscript" });
  const zone = wizard.getByTestId("import-drop-zone");
  await zone.getByText("Click or drag a manuscript file here").waitFor();
  await page.screenshot({ path: SCREENSHOTS + "import-1-upload.png" });
  await dropFile(page, zone, "notes.odt", Buffer.from("not read"));
  await zone.getByText("Click or drag a manuscript file here").waitFor();
  await dropFile(page, zone, "The Wend.docx", readFileSync(docx));

  // Structure: the two headings became chapters; the name comes from the file.
  await wizard.getByRole("button", { name: "Create Project" }).waitFor({ timeout: 15000 });
  assert.equal(await wizard.getByLabel("Project Name").inputValue(), "The Wend");
  const chapterTitles = await wizard
    .getByTestId("import-chapter")
    .locator("input")
    .evaluateAll((fields) => fields.map((f) => f.value));
  assert.equal(chapterTitles.length, 2);
  assert.match(chapterTitles[0], /The Ferry/);
  assert.match(chapterTitles[1], /The Flood/);
  await wizard.getByText(/^2 chapters · 2 scenes · \d+ words$/).waitFor();
  // The note before the first chapter is prose: it is kept, and no word is left out.
  const frontMatter = wizard.getByTestId("import-front-matter");
  await frontMatter.getByText("19 words · kept as the book's front pages").waitFor();
  await wizard.getByText(/^\d+ words in the manuscript · all will be imported$/).waitFor();
  await page.screenshot({ path: SCREENSHOTS + "import-2-structure.png" });
  await wizard.getByRole("button", { name: "Create Project" }).click();

  // Save: the project file first; the default Ollama address answers nothing, so the AI is set up here.
  await wizard.getByRole("heading", { name: "Save Your Project" }).waitFor({ timeout: 15000 });
  assert.equal(await wizard.getByRole("button", { name: "Analyse Manuscript" }).isDisabled(), true);
  await wizard.getByRole("button", { name: "Choose Save Location" }).click();
  const save = page.getByRole("dialog", { name: "Save" });
  assert.equal(await save.getByLabel("File name").inputValue(), "The Wend.tolvan");
  await save.getByRole("button", { name: "Save", exact: true }).click();
  await wizard.getByTestId("import-saved-file").filter({ hasText: "The Wend.tolvan" }).waitFor();
  await wizard.getByText("AI not configured").waitFor({ timeout: 15000 });
  await page.screenshot({ path: SCREENSHOTS + "import-3-save.png" });

  await wizard.getByRole("button", { name: "Configure AI" }).click();
  const settings = page.getByRole("dialog", { name: "AI Settings" });
  await settings.getByLabel("Ollama URL").fill(ai.base);
  await settings.getByRole("button", { name: "Save & Test Connection" }).click();
  // Connected: the model is chosen among those the server lists.
  const model = settings.locator("select#import-ai-model");
  await model.waitFor({ timeout: 15000 });
  assert.equal(await model.inputValue(), "qwen3.5:4b");
  await page.screenshot({ path: SCREENSHOTS + "import-4-ai-settings.png" });
  await settings.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await wizard.getByText("AI not configured").count(), 0);

  // Analyse: two chapters, two sections.
  await wizard.getByRole("button", { name: "Analyse Manuscript" }).click();
  await wizard.getByText("Section 1 of 2").waitFor({ timeout: 15000 });
  await page.screenshot({ path: SCREENSHOTS + "import-5-analyse.png" });

  // Review: Tom is Thomas Hale.
  const cards = wizard.getByTestId("import-card");
  await cards.first().waitFor({ timeout: 30000 });
  assert.deepEqual(await cards.locator("input[aria-label=Name]").evaluateAll((f) => f.map((x) => x.value)), [
    "Thomas Hale",
    "Tom",
    "Anna Brisk",
  ]);
  await page.screenshot({ path: SCREENSHOTS + "import-6-review.png" });
  const tom = wizard.getByRole("article", { name: "Tom", exact: true });
  await tom.getByRole("button", { name: "Merge into…" }).click();
  await tom.getByPlaceholder("Search…").fill("THOM");
  await tom.getByRole("option").filter({ hasText: "Thomas Hale" }).click();
  await wizard.getByRole("button", { name: "Remove alias Tom", exact: true }).waitFor();
  assert.equal(await cards.count(), 2);
  assert.deepEqual(
    await cards
      .first()
      .locator(".import-chip")
      .evaluateAll((c) => c.map((x) => x.firstChild.textContent)),
    ["Tom", "Tommy"],
  );
  // The brothers became one person: that relationship is rejected, the others now name Thomas Hale.
  await wizard.getByRole("tab", { name: /^Relationships/ }).click();
  await wizard.locator(".import-group__header", { hasText: "Anna Brisk" }).click();
  await wizard.getByRole("switch", { name: "Accept Anna Brisk and Thomas Hale" }).waitFor();
  await wizard.locator(".import-group__header", { hasText: "Thomas Hale" }).click();
  assert.equal(
    await wizard
      .getByRole("switch", { name: "Accept Thomas Hale and Thomas Hale" })
      .getAttribute("aria-checked"),
    "false",
  );
  await page.screenshot({ path: SCREENSHOTS + "import-7-merged.png" });

  await wizard.getByRole("button", { name: "Accept & Finish" }).click();
  await wizard.getByRole("heading", { name: "Import Complete" }).waitFor({ timeout: 15000 });
  for (const line of ["2 characters", "1 location", "1 item", "1 event", "2 relationships"])
    await wizard.getByText(line, { exact: true }).waitFor();
  await page.screenshot({ path: SCREENSHOTS + "import-8-done.png" });

  // The project: its chapters on the board and its story bible.
  await wizard.getByRole("button", { name: "Open Project" }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
  await page.getByText(chapterTitles[1]).first().waitFor();
  await page
    .getByRole("navigation", { name: "Pages" })
    .getByRole("button", { name: "Characters", exact: true })
    .click();
  await page.getByText("Anna Brisk").first().waitFor();
  await page.screenshot({ path: SCREENSHOTS + "import-9-bible.png" });

  const core = await connectCore(app.tolvan.address);
  const projectId = (await core.invoke("get_recent_projects"))[0].project_id;
  const characters = await core.invoke("get_all_characters", { projectId });
  assert.deepEqual(characters.map((c) => c.name).sort(), ["Anna Brisk", "Thomas Hale"]);
  const thomas = characters.find((c) => c.name === "Thomas Hale");
  assert.deepEqual(JSON.parse(thomas.aliases), ["Tom", "Tommy"]);
  assert.equal(thomas.personality, "Restless");
  assert.equal((await core.invoke("get_all_relationships", { projectId })).length, 2);
  const outline = await core.invoke("get_workspace_data", { projectId });
  // The new book starts with its front-matter chapter, then the chapters as reviewed.
  assert.deepEqual(
    outline.chapters.map((c) => c.name),
    ["Front Matter", ...chapterTitles],
  );
  const frontScene = outline.scenes.find((s) => s.chapter_id === outline.chapters[0].id);
  const frontHtml = await core.invoke("read_manuscript", {
    projectId,
    manuscriptPath: frontScene.manuscript_path,
  });
  assert.match(frontHtml, /the ferry still crosses it every morning/);
  core.close();
  assert.equal(existsSync(join(app.tolvan.home, "The Wend.tolvan")), true);
  await context.close();
});
