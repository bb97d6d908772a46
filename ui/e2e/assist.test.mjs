// The assistant beyond the chat against the browser host, with the AI played
// by the scripted server: a scene summary written from the board, and a book
// brainstormed into a new project.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  connectCore,
  coreForEachTest,
  ollamaAnswer,
  ollamaChat,
  ollamaStatus,
  openProject,
  openWindow,
  startScriptedAi,
  waitFor,
} from "./support.mjs";

const app = coreForEachTest();
let ai;

before(async () => {
  ai = await startScriptedAi();
});
after(async () => {
  await ai?.stop();
});

const status = ollamaStatus({ model: "qwen3.5:4b", parameterSize: "4B" });

/** Settings that send every request to the scripted server; the tour is done. */
async function useScriptedAi() {
  const core = await connectCore(app.tolvan.address);
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", {
    settings: { ...settings, ollama_base_url: ai.base, walkthrough_completed: true },
  });
  return core;
}

test("a scene summary is written from the board and stored as the synopsis", async () => {
  await ai.rescript([...status, ollamaChat(ollamaAnswer("  - Ada runs through the rain.\n"))]);
  const core = await useScriptedAi();
  const { context, page, projectId } = await openProject(app, "Rainfall");
  await page.locator(".scene-card").first().waitFor();

  // Prose written elsewhere; the window reopens the project with it.
  const data = await core.invoke("get_workspace_data", { projectId });
  const regular = data.chapters.find((c) => c.chapter_type === "regular");
  const scene = data.scenes.find((s) => s.chapter_id === regular.id);
  await core.invoke("write_manuscript", {
    projectId,
    manuscriptPath: scene.manuscript_path,
    content: "<p>Ada runs through the rain to the harbour.</p>",
  });
  await page.reload();
  await page.getByRole("heading", { name: "Workspace" }).waitFor({ timeout: 15000 });
  await page.locator(`[data-scene-id="${scene.id}"]`).click();
  // Pressed from the keyboard, the button keeps the focus while it writes and after.
  const write = page.getByRole("button", { name: /Write with AI/ });
  await write.focus();
  await page.keyboard.press("Enter");

  await waitFor(async () => {
    const scenes = (await core.invoke("get_workspace_data", { projectId })).scenes;
    return scenes.find((s) => s.id === scene.id).synopsis === "- Ada runs through the rain.";
  }, "the stored synopsis");
  await write.waitFor();
  assert.ok(await write.evaluate((b) => b === document.activeElement), "the focus on Write with AI");
  const request = (await ai.requests()).filter((r) => r.path === "/api/chat").at(-1);
  const sent = JSON.parse(request.body);
  assert.equal(sent.model, "qwen3.5:4b");
  assert.match(sent.messages[1].content, /SCENE CONTENT:\nAda runs through the rain to the harbour\.$/);
  core.close();
  await context.close();
});

test("a book brainstormed with the assistant becomes a saved project", async () => {
  const ready = {
    suggested_title: "The Drowned Bell",
    chapter_count: 2,
    summary: "A diver hears a bell under the sea.",
    characters: [
      { name: "Ada", role: "protagonist" },
      { name: "Morrow", role: "antagonist" },
    ],
    chapters: [
      { name: "The Bell Tolls", summary: "- Ada hears it" },
      { name: "Into the Deep", summary: "- Ada dives" },
    ],
  };
  await ai.rescript([
    ...status,
    ollamaChat(
      ollamaAnswer("What kind of story are you thinking about?"),
      ollamaAnswer("Lovely! Who stands against her?", [
        ["update_book_concept", { genre: "mystery", premise: "A bell" }],
      ]),
      ollamaAnswer("Take a look!", [["ready_to_create", ready]]),
      ollamaAnswer("Take a look!"),
    ),
  ]);
  const core = await useScriptedAi();
  const { context, page } = await openWindow(app);
  await page.getByRole("button", { name: /^Build a story with AI/ }).click();
  const view = page.getByRole("dialog", { name: "New from AI Chat" });
  await view.getByText("What kind of story are you thinking about?").waitFor();

  await view.getByPlaceholder("Tell me about your book idea...").fill("A diver and a sunken bell. Build it!");
  await view.getByRole("button", { name: "Send" }).click();
  await view.getByText(/Lovely! Who stands against her\?\s+Take a look!/).waitFor();
  await view.getByText("A diver hears a bell under the sea.").waitFor();
  assert.equal(await view.getByLabel("Project name").inputValue(), "The Drowned Bell");
  assert.match(
    await view.locator(".brainstorm__tags").textContent(),
    /Genre.*mystery.*Premise.*Characters.*2/,
  );

  await view.getByRole("button", { name: "Create Project" }).click();
  const dialog = page.getByRole("dialog", { name: "Save" });
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel("File name").inputValue(), "The Drowned Bell.tolvan");
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
  await page.getByText("Into the Deep").first().waitFor();
  assert.equal(existsSync(join(app.tolvan.home, "The Drowned Bell.tolvan")), true);

  // The second turn sent the whole conversation and the concept gathered so far.
  const turns = (await ai.requests()).filter((r) => r.path === "/api/chat").map((r) => JSON.parse(r.body));
  assert.equal(turns.length, 4);
  assert.deepEqual(
    turns[1].messages.slice(1).map((m) => m.role),
    ["assistant", "user"],
  );
  assert.equal(turns[3].tools.length, 2);
  core.close();
  await context.close();
});
