// The project lifecycle through the interface, against the browser host.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, test } from "node:test";
import {
  connectCore,
  coreForEachTest,
  createStory,
  homeHeading,
  invokeInPage,
  projectIdOf,
  skipWalkthrough,
  startTolvan,
  waitFor,
} from "./support.mjs";

const SCREENSHOTS = new URL("../../build/screenshots/", import.meta.url).pathname;
const VIEWPORT = { width: 1100, height: 720 };

// Each test has its own core and home folder: a project left open by one test
// would otherwise be restored by the next test's main window, as after a quit.
// None of these tests is about the walkthrough: it is marked done before the page opens.
const app = coreForEachTest();
beforeEach(() => skipWalkthrough(app.tolvan.address));

async function openWindow(context, label = "main", frames = null) {
  const page = await context.newPage();
  // Optionally records the bridge messages the window sends and receives.
  if (frames)
    page.on("websocket", (socket) => {
      socket.on("framesent", (f) => frames.push({ sent: true, ...JSON.parse(String(f.payload)) }));
      socket.on("framereceived", (f) => frames.push({ sent: false, ...JSON.parse(String(f.payload)) }));
    });
  const address = new URL(app.tolvan.address);
  if (label !== "main") address.searchParams.set("label", label);
  await page.goto(address.toString());
  await homeHeading(page).waitFor({ timeout: 15000 });
  return page;
}

test("Start a new story creates a project and lands on the workspace", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const page = await openWindow(context);
  await createStory(page, "The Moor", { fileName: "the-moor.tolvan" });
  await page.getByRole("navigation", { name: "Pages" }).waitFor();
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: `${SCREENSHOTS}open-project.png` });
  await context.close();
});

test("a saved project closes and reopens from the recent list", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const page = await openWindow(context);
  await createStory(page, "Fen Tales", { fileName: "fen-tales.tolvan" });
  // The in-page dialog starts in the home folder of the core's machine.
  assert.equal(existsSync(join(app.tolvan.home, "fen-tales.tolvan")), true);
  await page.getByRole("button", { name: "Projects" }).click();
  // The list's entry, once the close is done: the header's project name matches it too while it runs.
  await page.getByRole("button", { name: "Remove Fen Tales" }).waitFor();
  const entry = page.getByRole("button", { name: /^Fen Tales/ });
  assert.equal(await page.getByText("Unsaved").count(), 0);
  await entry.click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
  await context.close();
});

test("a project whose save dialog was cancelled is listed as Unsaved", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const page = await openWindow(context);
  await createStory(page, "Draft Zero", { fileName: null });
  await page.getByRole("button", { name: "Projects" }).click();
  await page.getByRole("listitem").filter({ hasText: "Draft Zero" }).getByText("Unsaved").waitFor();
  await context.close();
});

// Another computer saved the project file since this one last synced with it:
// File > Save does not write over it, the writer is asked, and only the
// writer's choice overwrites it. The other computer is a second core with a
// home of its own that opens the same file, changes a scene and saves.
test("File > Save over a file saved elsewhere asks before it overwrites", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const page = await openWindow(context);
  await createStory(page, "Two Desks", { fileName: "two-desks.tolvan" });
  const file = join(app.tolvan.home, "two-desks.tolvan");
  const other = await startTolvan();
  try {
    const core = await connectCore(other.address);
    const opened = await core.invoke("open_project", { filePath: file });
    const data = await core.invoke("get_workspace_data", { projectId: opened.project_id });
    await core.invoke("write_manuscript", {
      projectId: opened.project_id,
      manuscriptPath: data.scenes[0].manuscript_path,
      content: "<p>Written at the other desk.</p>",
    });
    await core.invoke("close_project", { projectId: opened.project_id });
    core.close();
  } finally {
    await other.stop();
  }
  const theirs = statSync(file).mtimeMs;
  await page.getByRole("menubar").getByRole("menuitem", { name: "File" }).click();
  await page.getByRole("menu", { name: "File" }).getByRole("menuitem", { name: "Save", exact: true }).click();
  const dialog = page.getByRole("alertdialog", { name: "File Updated on Another Device" });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /Another computer saved a newer version/);
  assert.equal(statSync(file).mtimeMs, theirs);
  await dialog.getByRole("button", { name: "Overwrite with Mine" }).click();
  await dialog.waitFor({ state: "detached" });
  await waitFor(() => statSync(file).mtimeMs !== theirs, "the writer's save", 30000);
  await context.close();
});

// A file that only got a new time (touched, copied, a clock set ahead) is
// the same file: saving writes without asking.
test("File > Save over a touched project file does not ask", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const frames = [];
  const page = await openWindow(context, "main", frames);
  await createStory(page, "One Desk", { fileName: "one-desk.tolvan" });
  const file = join(app.tolvan.home, "one-desk.tolvan");
  const later = new Date(statSync(file).mtimeMs + 5000);
  utimesSync(file, later, later);
  const from = frames.length;
  await page.getByRole("menubar").getByRole("menuitem", { name: "File" }).click();
  await page.getByRole("menu", { name: "File" }).getByRole("menuitem", { name: "Save", exact: true }).click();
  // File > Save saves, then records its snapshot: once that is answered, a conflict would be showing.
  const answer = (cmd) => {
    const since = frames.slice(from);
    const sent = since.find((f) => f.sent && f.cmd === cmd);
    return sent && since.find((f) => !f.sent && f.kind === "result" && f.id === sent.id);
  };
  await waitFor(() => answer("commit_all_changes"), "the save's snapshot");
  assert.equal(answer("save_project").ok, true);
  assert.equal(await page.getByRole("alertdialog").count(), 0);
  await context.close();
});

// Removing a project whose folder holds changes its file lacks says how many
// scenes changed and saves them first when asked.
test("removing a project with unsaved changes offers to save them first", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const page = await openWindow(context);
  await createStory(page, "Loose Ends", { fileName: "loose-ends.tolvan" });
  const id = await projectIdOf(page, "Loose Ends");
  const folder = (await invokeInPage(page, "get_project_base_dir", { projectId: id })).toString();
  await page.getByRole("button", { name: "Projects" }).click();
  // The welcome page's own button, shown once the close has packed the folder:
  // the header's project name starts with the same words while it runs.
  await page.getByRole("button", { name: "Remove Loose Ends" }).waitFor();
  // Written after the last save, as by a program that ended without closing.
  writeFileSync(join(folder, "manuscripts", "late.md"), "<p>Written late.</p>");
  await page.getByRole("button", { name: "Remove Loose Ends" }).click();
  const dialog = page.getByRole("dialog", { name: "Remove Project" });
  await dialog.getByText(/1 scene changed in .Loose Ends. since the last save/).waitFor();
  await dialog.getByRole("button", { name: "Save and Remove" }).click();
  await page.getByRole("button", { name: /^Loose Ends/ }).waitFor({ state: "detached" });
  await waitFor(() => !existsSync(folder), "the working folder to go", 30000);
  assert.equal(existsSync(join(app.tolvan.home, "loose-ends.tolvan")), true);
  await context.close();
});

test("the File menu's project items are greyed until a project is open", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const page = await openWindow(context);
  const fileMenu = async () => {
    await page.getByRole("menubar").getByRole("menuitem", { name: "File" }).click();
    const menu = page.getByRole("menu", { name: "File" });
    await menu.waitFor();
    return menu;
  };
  const projectItems = [
    "Save",
    "Save As…",
    "Export…",
    "Export Backup…",
    "Create Snapshot…",
    "Version History…",
  ];
  let menu = await fileMenu();
  for (const label of projectItems)
    assert.equal(await menu.getByRole("menuitem", { name: label, exact: true }).isDisabled(), true, label);
  assert.equal(await menu.getByRole("menuitem", { name: "Open…" }).isDisabled(), false);
  await page.keyboard.press("Escape");
  await createStory(page, "Menu Test", { fileName: "menu-test.tolvan" });
  menu = await fileMenu();
  for (const label of projectItems)
    assert.equal(await menu.getByRole("menuitem", { name: label, exact: true }).isDisabled(), false, label);
  await context.close();
});

test("a second window asked to open the same project leaves it to the first", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const first = await openWindow(context);
  await createStory(first, "Shared", { fileName: "shared.tolvan" });
  const frames = [];
  const second = await openWindow(context, "window-2", frames);
  const shared = second.getByRole("button", { name: /^Shared/ });
  await shared.click();
  // The first window answers the query and is asked to come to the front.
  const answered = () =>
    frames.some((f) => !f.sent && f.event === "tolvan://project-found" && f.payload?.windowLabel === "main");
  await waitFor(answered, "the first window's answer to the project query", 5000);
  const focusRequests = () =>
    frames.filter(
      (f) => f.sent && f.kind === "emit" && f.event === "tolvan://window-focus" && f.target === "main",
    );
  await waitFor(() => focusRequests().length === 1, "the request to bring the first window forward", 5000);
  // A second click is a task of its own, after everything the first answer
  // set off: whatever that sent went out before the second query.
  const queries = () =>
    frames.filter((f) => f.sent && f.kind === "emit" && f.event === "tolvan://project-query");
  await shared.click();
  await waitFor(() => queries().length === 2, "the second window's second query", 5000);
  const opens = (upTo) =>
    frames.slice(0, upTo).filter((f) => f.sent && /^(open_project|mark_project_open)$/.test(f.cmd));
  assert.deepEqual(opens(frames.indexOf(queries()[1])), []);
  // Asked again, it leaves the project to the first window again.
  await waitFor(
    () => focusRequests().length === 2,
    "the second request to bring the first window forward",
    5000,
  );
  assert.deepEqual(opens(frames.length), []);
  assert.equal(await second.getByRole("heading", { name: "Workspace" }).count(), 0);
  await context.close();
});

test("a theme change in one window reaches the other", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const first = await openWindow(context);
  const second = await openWindow(context, "window-2");
  const theme = (page) => page.evaluate(() => document.documentElement.dataset.theme);
  assert.equal(await theme(first), "dark");
  assert.equal(await theme(second), "dark");
  // The shell has no appearance controls of its own yet, so a third window
  // (a script on the bridge) tells only the first window to turn light; the
  // first window's own change must then travel on to the second.
  await first.evaluate(async () => {
    const url = new URL("/bridge", location.href);
    url.protocol = "ws:";
    url.search = new URLSearchParams({
      token: new URLSearchParams(location.search).get("token"),
      label: "window-probe",
    }).toString();
    const socket = new WebSocket(url);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
    socket.send(
      JSON.stringify({
        kind: "emit",
        event: "tolvan://theme-sync",
        payload: { theme: "light", accentColor: "blue", source: "window-probe" },
        target: "main",
      }),
    );
    socket.close();
  });
  await first.waitForFunction(() => document.documentElement.dataset.theme === "light");
  await second.waitForFunction(() => document.documentElement.dataset.theme === "light");
  const accent = (page) =>
    page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim());
  assert.equal(await accent(second), "#3b82f6");
  await context.close();
});

// A copy of the file beside the original is the same project: a second window
// cannot open it over the folder the first writes in, and says so in words.
test("a copy of a project file open in another window is refused in plain words", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const first = await openWindow(context);
  await createStory(first, "Mirror Pool", { fileName: "mirror-pool.tolvan" });
  copyFileSync(join(app.tolvan.home, "mirror-pool.tolvan"), join(app.tolvan.home, "mirror-pool copy.tolvan"));
  const second = await openWindow(context, "window-2");
  await second.getByRole("button", { name: /^Open Project/ }).click();
  const open = second.getByRole("dialog", { name: "Open" });
  await open.getByRole("button", { name: "mirror-pool copy.tolvan" }).click();
  await open.getByRole("button", { name: "Open", exact: true }).click();
  const banner = second.getByRole("alert").filter({ hasText: "already open in another window" });
  await banner.waitFor({ timeout: 15000 });
  assert.doesNotMatch(await banner.innerText(), /Invalid project/);
  assert.equal(await second.getByRole("heading", { name: "Workspace" }).count(), 0);
  await context.close();
});

test("a window that loses the core says so instead of ignoring clicks", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const first = await openWindow(context);
  // The same address opened again takes the label "main" from the first tab.
  await openWindow(context);
  const notice = first.getByRole("alertdialog", { name: "Tolvan is no longer connected to this window." });
  await notice.waitFor();
  await notice.getByRole("button", { name: "Reload" }).waitFor();
  await context.close();
});

test("a second copy of the program leaves an open project to the first, says why, and opens it whole once closed", async () => {
  const context = await app.browser.newContext({ viewport: VIEWPORT });
  const first = await openWindow(context);
  await createStory(first, "Twin Lamps", { fileName: "twin-lamps.tolvan" });
  await first.getByRole("button", { name: "Editor", exact: true }).click();
  await first.locator(".editor__manuscript--ready").waitFor();
  await first.locator(".editor-scene__tiptap").click();
  await first.keyboard.type("Both lamps were lit at dusk.");
  await first
    .getByRole("status")
    .filter({ hasText: /^Saved$/ })
    .waitFor({ timeout: 10000 });

  // The same home, as a second start of the program: it reopens what was open at quit, and is refused.
  const copy = await startTolvan({ home: app.tolvan.home });
  try {
    const second = await (await app.browser.newContext({ viewport: VIEWPORT })).newPage();
    await second.goto(copy.address);
    await second
      .getByRole("alert")
      .filter({ hasText: "open in another copy of Tolvan" })
      .waitFor({ timeout: 15000 });
    assert.equal(await homeHeading(second).count(), 1);
    assert.equal(await second.getByRole("heading", { name: "Workspace" }).count(), 0);

    // Closed in the first: the second opens it, with the words written there once.
    await first.keyboard.press("Control+s");
    await first.getByRole("button", { name: "Projects" }).click();
    await first.getByRole("button", { name: "Remove Twin Lamps" }).waitFor();
    await second.getByRole("button", { name: /^Twin Lamps/ }).click();
    await second.getByRole("heading", { name: "Workspace" }).waitFor({ timeout: 15000 });
    const projectId = await projectIdOf(second, "Twin Lamps");
    const data = await invokeInPage(second, "get_workspace_data", { projectId });
    const texts = await Promise.all(
      data.scenes.map((s) =>
        invokeInPage(second, "read_manuscript", { projectId, manuscriptPath: s.manuscript_path }),
      ),
    );
    assert.equal(texts.join("").match(/Both lamps were lit at dusk\./g)?.length, 1);
  } finally {
    await copy.stop();
  }
  await context.close();
});

test("at 760 px a long name saved in a deep folder stays inside the window, in the save dialog and in the recent list", async () => {
  const name = "The Extraordinarily Long-Winded Chronicle of the Lamplighters of Quillmoor Bay";
  const folders = ["Dropbox", "Writing Projects 2026", "Novels in Progress", "The Long Series"];
  mkdirSync(join(app.tolvan.home, ...folders), { recursive: true });
  const context = await app.browser.newContext({ viewport: { width: 760, height: 700 } });
  const page = await openWindow(context);
  const inside = (locator) =>
    locator.evaluate((e) => {
      const r = e.getBoundingClientRect();
      return r.left >= 0 && r.right <= window.innerWidth;
    });
  await page.getByRole("button", { name: /^Start a new story/ }).click();
  await page.getByPlaceholder("Project name...").fill(name);
  await page.getByRole("button", { name: "Create", exact: true }).click();
  const save = page.getByRole("dialog", { name: "Save" });
  for (const folder of folders) await save.getByRole("button", { name: folder, exact: true }).click();
  await save.getByText(folders.join("/")).waitFor();
  assert.equal(await inside(save.getByLabel("File name")), true, "the file name field");
  assert.equal(
    await inside(save.getByRole("button", { name: "Save", exact: true })),
    true,
    "the Save button",
  );
  await save.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
  await page.getByRole("button", { name: "Projects" }).click();
  const remove = page.getByRole("button", { name: `Remove ${name}` });
  await remove.waitFor();
  assert.equal(await inside(remove), true, "the remove button of the entry");
  assert.equal(
    await inside(page.getByRole("button", { name: /^Build a story with AI/ })),
    true,
    "the last card",
  );
  await context.close();
});
