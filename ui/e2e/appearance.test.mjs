// How the interface looks and reads, against the browser host: an accessibility
// audit of every page and dialog a writer opens, in both themes, on a project that has
// been used (a chat that has answered, relationships of every lens, timeline events, notes
// read in the reader), screenshots of the busiest pages, the reference window at its own
// size and the manuscript's measure in a small window.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, test } from "node:test";
import { auditThemes, findingsTable, SCREENSHOTS, setTheme, THEMES } from "./audit.mjs";
import {
  connectCore,
  createStory,
  homeHeading,
  nav,
  ollamaAnswer,
  ollamaChat,
  ollamaRoute,
  ollamaStatus,
  ollamaStream,
  openWindow,
  projectIdOf,
  startBrowser,
  startScriptedAi,
  startTolvan,
  waitFor,
} from "./support.mjs";

let browser;
let ai;
let tolvan;
let core;
let context;
let page;
let projectId;
let ada;

const status = ollamaStatus();

const LONG =
  "She keeps the lamp, the log and the weather glass, and she has never once let the light go out. ".repeat(
    6,
  );
const KNOWLEDGE = Array.from(
  { length: 8 },
  (_, i) => `Clue ${i + 1}: what she learns at the turn of tide ${i + 1}.`,
);

/** The router's reading of a message that asks for a change to the book. */
const route = ollamaRoute({ write: true, title: "Ada's fear" });
/** The turn's answers: a change to Ada proposed, then a sentence about it, streamed. */
const stream = (tokens, calls = []) => ollamaStream(tokens, { calls });
const answered = [
  route,
  ollamaChat(
    stream([], [["update_character", { name: "Ada Quill", description: "A keeper who fears the sea." }]]),
    stream(["I suggest a sharper strength."]),
  ),
];

/** A relationship between two characters. */
const relate = (a, b, relType) =>
  core.invoke("add_relationship", {
    projectId,
    characterAId: a.id,
    characterBId: b.id,
    relType,
    label: "",
    bidirectional: relType !== "parent" && relType !== "employer",
  });

/** A cast, relationships, a timeline with knowledge, notes and two scenes, written straight into the project. */
async function furnish() {
  ada = await core.invoke("add_character", { projectId, name: "Ada Quill", role: "protagonist" });
  const ben = await core.invoke("add_character", { projectId, name: "Ben Marsh", role: "antagonist" });
  const cal = await core.invoke("add_character", { projectId, name: "Cal Quill", role: "supporting" });
  const dora = await core.invoke("add_character", { projectId, name: "Dora Finch", role: "minor" });
  // One of the cast in no relationship: the graph's list dims her.
  await core.invoke("add_character", { projectId, name: "Eli Stone", role: "minor" });
  const fields = {
    aliases: '["The Keeper"]',
    description: LONG,
    appearance: LONG,
    personality: LONG,
    speakingStyle: "Short sentences, salt in every one.",
    backstory: LONG,
    goals: LONG,
    strengths: "Patience; a steady hand in a gale.",
    weaknesses: "Pride; she will not ask for help.",
    arcNotes: LONG,
  };
  await core.invoke("update_character", {
    projectId,
    id: ada.id,
    name: "Ada Quill",
    role: "protagonist",
    ...fields,
  });
  await relate(ada, ben, "enemy");
  await relate(cal, ada, "parent");
  await relate(ada, dora, "friend");
  await relate(cal, dora, "ally");
  await relate(dora, ben, "employer");
  const [timeline] = (await core.invoke("get_timeline_data", { projectId })).timelines;
  await core.invoke("add_timeline_entity", {
    projectId,
    timelineId: timeline.id,
    entityType: "character",
    entityId: ada.id,
  });
  for (const [i, content] of KNOWLEDGE.entries()) {
    const event = await core.invoke("add_event", {
      projectId,
      timelineId: timeline.id,
      name: `Tide ${i + 1}`,
    });
    await core.invoke("add_knowledge_entry", {
      projectId,
      entityType: "character",
      entityId: ada.id,
      eventId: event.id,
      content,
    });
  }
  // A branch from the first tide, drawn with its "↳ Branch from …" label.
  const firstEvent = (await core.invoke("get_timeline_data", { projectId })).events.find(
    (e) => e.name === "Tide 1",
  );
  await core.invoke("create_branch", { projectId, fromEventId: firstEvent.id, name: "Branch from Tide 1" });
  await core.invoke("add_location", { projectId, name: "The Lighthouse at Gannet Head" });
  await core.invoke("add_item", { projectId, name: "The Brass Key" });
  await core.invoke("add_book_note", { projectId, title: "Who rings the bell?" });
  await core.invoke("add_world_entry", { projectId, name: "The Tide Laws", category: "rules" });
  const data = await core.invoke("get_workspace_data", { projectId });
  const chapter = data.chapters.find((c) => c.chapter_type === "regular");
  const scene = data.scenes.find((s) => s.chapter_id === chapter.id);
  await core.invoke("update_scene", {
    projectId,
    id: scene.id,
    synopsis: "Ada walks down to the harbour.",
    outlineNotes: "",
    povCharacterId: ada.id,
    locationId: null,
    eventId: null,
    eventPosition: scene.event_position ?? "",
    sceneType: scene.scene_type,
    characterIds: JSON.stringify([ada.id, ben.id]),
    itemIds: "[]",
    tags: "[]",
  });
  const prose = "Ada walked down to the harbour at dusk, where the boats knocked together. ";
  await core.invoke("write_manuscript", {
    projectId,
    manuscriptPath: scene.manuscript_path,
    content: `<p>${prose.repeat(12)}</p>`,
  });
  // A second scene, so the editor draws the break between them.
  const second = await core.invoke("add_scene", { projectId, chapterId: chapter.id });
  await core.invoke("write_manuscript", {
    projectId,
    manuscriptPath: second.manuscript_path,
    content: "<p>The glass fell all night.</p>",
  });
  await core.invoke("add_reader_note", {
    projectId,
    sceneId: scene.id,
    noteType: "continuity",
    color: "yellow",
    content: "Dusk here, dawn in chapter two.",
    anchorText: "at dusk",
    anchorOffset: prose.indexOf("at dusk"),
    anchorLength: "at dusk".length,
  });
}

/** A chat that has answered: the change it proposed is accepted from its card, and the chat stays open. */
async function converse() {
  await openEditorWithChat();
  await page.getByRole("textbox", { name: "Message" }).fill("Give Ada a sharper strength");
  await page.keyboard.press("Enter");
  const card = page.locator(".chat-card").filter({ hasText: "Update Character" });
  await card.waitFor({ timeout: 15000 });
  await page.getByText("I suggest a sharper strength.").waitFor({ timeout: 15000 });
  await card.getByRole("button", { name: "Accept" }).click();
  await card.getByText("Updated", { exact: true }).waitFor({ timeout: 10000 });
}

before(async () => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  browser = await startBrowser();
  ai = await startScriptedAi();
  await ai.script([...status, ...answered]);
  tolvan = await startTolvan();
  core = await connectCore(tolvan.address);
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", {
    settings: {
      ...settings,
      ollama_base_url: ai.base,
      walkthrough_completed: true,
      ollama_read_tools: true,
      ollama_write_tools: true,
    },
  });
  ({ context, page } = await openWindow({ browser, tolvan }));
  await createStory(page, "Harbour Lights");
  projectId = await projectIdOf(page, "Harbour Lights");
  await furnish();
  await page.reload();
  await page.getByRole("heading", { name: "Workspace" }).waitFor({ timeout: 15000 });
  await converse();
});

after(async () => {
  core?.close();
  await context?.close();
  await browser?.close();
  await tolvan?.stop();
  await ai?.stop();
});

/** Both themes of what `p` shows now, as `<name>-<theme>.png`; `target` narrows the picture. */
async function shoot(p, name, target = p) {
  for (const theme of THEMES) {
    await setTheme(p, theme);
    await target.screenshot({ path: `${SCREENSHOTS}${name}-${theme}.png`, animations: "disabled" });
  }
  await setTheme(p, "dark");
}

/** A manuscript in Markdown, dropped on the import wizard's zone as a file manager would. */
async function dropManuscript(zone) {
  const text = "# Chapter 1: The Lamp\n\nAda trims the wick.\n\n# Chapter 2: The Gale\n\nThe glass falls.\n";
  await zone.evaluate((element, text) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([text], "The Lamp.md"));
    for (const type of ["dragenter", "dragover", "drop"])
      element.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, text);
}

async function openCharacter() {
  await nav(page, "Characters").click();
  await page.locator(".entity-entry__main", { hasText: "Ada Quill" }).click();
  await page.getByPlaceholder("Character name").waitFor();
}

async function openEditorWithChat() {
  await nav(page, "Editor").click();
  await page.locator(".editor__manuscript--ready").waitFor();
  if ((await page.getByTitle("Open AI Chat").count()) > 0) await page.getByTitle("Open AI Chat").click();
  await page.getByRole("textbox", { name: "Message" }).waitFor();
}

async function closeChat() {
  const close = page.getByTitle("Close chat");
  if ((await close.count()) > 0) await close.first().click();
}

/** A relationship lens of its own tab, drawn. */
async function openLens(name) {
  await nav(page, "Relationships").click();
  await page.getByRole("tab", { name }).click();
  await page.getByRole("tab", { name, selected: true }).waitFor();
}

// Each page as the writer reaches it, with the chat that has answered open beside the
// pages that have it; `leave` undoes what the visit opened.
const PAGES = [
  {
    name: "board",
    visit: async () => {
      await nav(page, "Workspace").click();
      if ((await page.getByTitle("Open AI Chat").count()) > 0) await page.getByTitle("Open AI Chat").click();
      await page.getByText("I suggest a sharper strength.").waitFor();
      // A scene chosen: the sidebar shows its cast in the inspector.
      await page.locator(".scene-card", { hasText: "Ada walks down to the harbour." }).click();
      await page.getByText("Characters in Scene").waitFor();
    },
  },
  {
    name: "outline",
    visit: async () => {
      await page.getByTitle("Outline View").click();
      await page.getByRole("region", { name: "Outline" }).waitFor();
    },
    leave: () => page.getByTitle("Board View").click(),
  },
  { name: "character page", visit: openCharacter },
  {
    name: "relationship graph",
    visit: async () => {
      await nav(page, "Relationships").click();
      await page.locator(".rel-edge__line").first().waitFor({ state: "attached" });
    },
  },
  {
    name: "timeline with branches",
    visit: async () => {
      await nav(page, "Timeline").click();
      await page.getByRole("tab", { name: "Chronological" }).click();
      await page
        .getByTestId("chronological-view")
        .getByRole("button", { name: "↳ Branch from Tide 1" })
        .waitFor();
    },
  },
  {
    name: "knowledge matrix",
    visit: async () => {
      await nav(page, "Timeline").click();
      await page.getByRole("tab", { name: "Knowledge Matrix" }).click();
      await page.getByTestId("knowledge-matrix").getByText(KNOWLEDGE[0]).first().waitFor();
    },
  },
  { name: "family tree", visit: () => openLens("Family") },
  { name: "organisation chart", visit: () => openLens("Organisation") },
  {
    name: "new relationship dialog",
    visit: async () => {
      await nav(page, "Relationships").click();
      await page.getByRole("button", { name: "+ New Relationship" }).click();
      await page.getByRole("dialog", { name: "New Relationship" }).waitFor();
    },
    leave: async () => {
      await page
        .getByRole("dialog", { name: "New Relationship" })
        .getByRole("button", { name: "Cancel" })
        .click();
    },
  },
  {
    name: "location page",
    visit: async () => {
      await nav(page, "Locations").click();
      await page.locator(".entity-entry__main", { hasText: "The Lighthouse at Gannet Head" }).click();
      await page.getByPlaceholder("Location name").waitFor();
    },
  },
  {
    name: "items page",
    visit: async () => {
      await nav(page, "Items").click();
      await page.locator(".entity-entry__main", { hasText: "The Brass Key" }).click();
      await page.getByPlaceholder("Item name").waitFor();
    },
  },
  {
    name: "worldbuilding page",
    visit: async () => {
      await nav(page, "Worldbuilding").click();
      await page.locator(".entity-entry__main", { hasText: "The Tide Laws" }).click();
      await page.getByPlaceholder("Entry name").waitFor();
    },
  },
  {
    name: "book notes",
    visit: async () => {
      await nav(page, "Notes").click();
      await page.getByRole("button", { name: "Who rings the bell?" }).click();
      await page.getByPlaceholder("Note title").waitFor();
    },
  },
  { name: "editor with chat", visit: openEditorWithChat },
  {
    name: "reader",
    visit: async () => {
      await nav(page, "Reader").click();
      await page.getByRole("complementary", { name: "Notes" }).getByText("Dusk here").waitFor();
      await page.getByRole("main", { name: "Reader" }).getByTitle("Settings", { exact: true }).click();
      await page.getByRole("region", { name: "Display" }).waitFor();
    },
    leave: () => page.getByRole("button", { name: "Close settings" }).click(),
  },
  {
    name: "settings",
    visit: async () => {
      await nav(page, "Settings").click();
      await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
      const advanced = page.getByRole("button", { name: /Advanced Settings/ });
      if ((await advanced.getAttribute("aria-expanded")) !== "true") await advanced.click();
      await page.getByText("The bundled embedding model is missing.").waitFor();
    },
  },
  {
    name: "settings appearance tab",
    visit: async () => {
      await nav(page, "Settings").click();
      await page.getByRole("tab", { name: "Appearance" }).click();
      await page.getByRole("tabpanel", { name: "Appearance" }).waitFor();
    },
  },
  {
    name: "settings memory tab",
    visit: async () => {
      await nav(page, "Settings").click();
      await page.getByRole("tab", { name: "Memory" }).click();
      await page.getByRole("tabpanel", { name: "Memory" }).waitFor();
    },
  },
  {
    name: "export dialog",
    visit: async () => {
      await nav(page, "Workspace").click();
      await page.getByRole("menubar").getByRole("menuitem", { name: "File" }).click();
      await page.getByRole("menuitem", { name: /^Export…/ }).click();
      await page.getByRole("dialog", { name: "Export" }).waitFor();
    },
    leave: () => page.keyboard.press("Escape"),
  },
  {
    name: "welcome page",
    visit: async () => {
      await nav(page, "Projects").click();
      await homeHeading(page).waitFor();
      await page.getByText("Harbour Lights").first().waitFor();
    },
  },
  {
    name: "import upload step",
    visit: async () => {
      await page.getByRole("button", { name: /^Import a manuscript/ }).click();
      await page.getByTestId("import-drop-zone").waitFor();
    },
  },
  {
    name: "import structure step",
    visit: async () => {
      await dropManuscript(page.getByTestId("import-drop-zone"));
      await page.getByRole("button", { name: "Create Project" }).waitFor({ timeout: 15000 });
    },
    leave: async () => {
      await page.getByRole("button", { name: "Cancel import" }).click();
      await page.getByRole("button", { name: "Discard" }).click();
      await page.getByRole("dialog", { name: "Import Manuscript" }).waitFor({ state: "detached" });
    },
  },
];

test("the character page and the editor with chat in a small window, in both themes", async () => {
  await openCharacter();
  await shoot(page, "character-page");

  await page.setViewportSize({ width: 960, height: 600 });
  await openEditorWithChat();
  // No built-in embedding model in this home: the chat says so, once.
  await page.getByText(/^Retrieval is off: the built-in embedding model's files are missing/).waitFor();
  const prose = await page.locator(".editor__manuscript").boundingBox();
  // About sixty characters of the 17 px serif, beside the chat rather than under it.
  assert.ok(prose.width >= 510, `the prose column is ${prose.width} px wide`);
  const chatBox = await page.locator(".chat-panel").boundingBox();
  assert.ok(prose.x + prose.width <= chatBox.x, "the chat covers no prose");
  await shoot(page, "editor-chat-960x600");
  await closeChat();
  await page.setViewportSize({ width: 1400, height: 860 });
});

test("the settings page says the built-in model is missing and where its files go", async () => {
  await nav(page, "Settings").click();
  await page.getByRole("button", { name: /Advanced Settings/ }).click();
  const note = page.getByRole("status").filter({ hasText: "The bundled embedding model is missing." });
  await note.waitFor();
  assert.match(await note.innerText(), /model\.safetensors.*models\/all-minilm-l6-v2/s);
  await note.getByRole("button", { name: "Use Ollama embeddings" }).waitFor();
  await nav(page, "Workspace").click();
});

/** The controls that the Tab key reaches first and show no focus mark. */
async function unmarkedFocus(p, presses = 10) {
  const unmarked = [];
  await p.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < presses; i++) {
    await p.keyboard.press("Tab");
    const seen = await p.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body || el.isContentEditable) return null;
      // A field inside a box of chips leaves the mark to the box around it.
      const markOf = (e) => {
        const style = getComputedStyle(e);
        return (
          (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2) || style.boxShadow !== "none"
        );
      };
      const marked = markOf(el) || (el.parentElement !== null && markOf(el.parentElement));
      return marked
        ? null
        : `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${el.textContent?.trim().slice(0, 20)}"`;
    });
    if (seen) unmarked.push(seen);
  }
  return unmarked;
}

test("the main pages have no serious or critical accessibility findings in either theme", async () => {
  // The laptop window a writer most often has, where more of each page scrolls.
  await page.setViewportSize({ width: 1280, height: 800 });
  const findings = [];
  for (const { name, visit, leave } of PAGES) {
    await visit();
    for (const control of await unmarkedFocus(page))
      findings.push({
        page: name,
        theme: "keyboard",
        rule: "no focus mark",
        impact: "serious",
        count: 1,
        nodes: [control],
      });
    findings.push(...(await auditThemes(page, name)));
    await leave?.();
  }
  await page.setViewportSize({ width: 1400, height: 860 });
  assert.equal(findings.length, 0, `\n${findingsTable(findings)}`);
});

test("the brainstorm in both themes", async () => {
  await ai.rescript([
    ...status,
    ollamaChat(
      ollamaAnswer("What kind of story are you thinking about?"),
      ollamaAnswer("A sunken bell is a fine start. Who hears it first?", [
        ["update_book_concept", { genre: "mystery", premise: "A bell rings under the sea", tone: "eerie" }],
      ]),
    ),
  ]);
  await page.getByRole("button", { name: /^Build a story with AI/ }).click();
  const view = page.getByRole("dialog", { name: "New from AI Chat" });
  await view.getByText("What kind of story are you thinking about?").waitFor();
  await view.getByPlaceholder("Tell me about your book idea...").fill("A diver and a sunken bell.");
  await view.getByRole("button", { name: "Send" }).click();
  await view.getByText(/Who hears it first\?/).waitFor();
  await shoot(page, "brainstorm");
  const findings = await auditThemes(page, "brainstorm dialog");
  assert.equal(findings.length, 0, `\n${findingsTable(findings)}`);
  await view.getByRole("button", { name: "Close" }).click();
  await page.getByRole("button", { name: "Discard Chat", exact: true }).click();
  await view.waitFor({ state: "detached" });
});

test("the reference window at its own size shows its header and scrolls to the last entry", async () => {
  const reference = await context.newPage();
  await reference.setViewportSize({ width: 440, height: 640 });
  const url = new URL(tolvan.address);
  url.pathname = "/index.html";
  for (const [k, v] of Object.entries({ ref: "1", projectId, entityType: "character", entityId: ada.id }))
    url.searchParams.set(k, v);
  await reference.goto(url.href);
  const heading = reference.getByRole("heading", { name: "Ada Quill", level: 1 });
  await heading.waitFor();
  const last = reference.getByText(KNOWLEDGE.at(-1));
  await last.waitFor();
  const top = await heading.boundingBox();
  assert.ok(top.y >= 0 && top.y + top.height <= 640, `the name at ${top.y}`);
  await reference.locator(".reference-window").evaluate((w) => (w.scrollTop = w.scrollHeight));
  await waitFor(async () => {
    const box = await last.boundingBox();
    return box.y >= 0 && box.y + box.height <= 640;
  }, "the last knowledge entry in view");
  await shoot(reference, "reference-window-440x640");
  const findings = await auditThemes(reference, "reference window");
  assert.equal(findings.length, 0, `\n${findingsTable(findings)}`);
  await reference.close();
});
