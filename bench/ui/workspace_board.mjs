// Board timing with a large project: 300 chapters and 3,000 scenes in one book.
// Prints the time from opening the workspace page to the board being
// interactive, and the frame times while a scene card is dragged.
// Usage: node bench/ui/workspace_board.mjs   (after `make build`)
import { invokeInPage, startBrowser, startTolvan } from "../../ui/e2e/support.mjs";

const CHAPTERS = 300;
const SCENES_PER_CHAPTER = 10;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const tolvan = await startTolvan();
const browser = await startBrowser();
try {
  const page = await browser.newPage({
    viewport: { width: 1600, height: 900 },
  });
  await page.goto(tolvan.address);
  await page
    .getByRole("heading", { name: "Tolvan", level: 1 })
    .waitFor({ timeout: 15000 });
  const project = await invokeInPage(page, "create_project", { name: "Bench" });
  const projectId = project.project_id;
  const data = await invokeInPage(page, "get_workspace_data", { projectId });
  const bookId = data.books[0].id;
  const regular = data.chapters.filter(
    (c) => c.chapter_type !== "front_matter",
  );
  for (let c = regular.length; c < CHAPTERS; c++)
    await invokeInPage(page, "add_chapter", {
      projectId,
      bookId,
      name: `Chapter ${c + 1}`,
    });
  const filled = await invokeInPage(page, "get_workspace_data", { projectId });
  for (const chapter of filled.chapters.filter(
    (c) => c.chapter_type !== "front_matter",
  )) {
    const have = filled.scenes.filter(
      (s) => s.chapter_id === chapter.id,
    ).length;
    for (let i = have; i < SCENES_PER_CHAPTER; i++)
      await invokeInPage(page, "add_scene", { projectId, chapterId: chapter.id });
  }
  // Without the settings commands the tour starts by itself; it is walked through below.
  try {
    const settings = await invokeInPage(page, "get_settings");
    await invokeInPage(page, "update_settings", {
      settings: { ...settings, walkthrough_completed: true },
    });
  } catch {
    // No settings commands: the tour is walked through below.
  }

  // Open the project through the welcome page's recent list and time the board.
  await page.reload();
  await page.getByRole("button", { name: /^Bench/ }).click();
  await page.locator(".scene-card").first().waitFor({ timeout: 60000 });
  const tour = page.locator(".tolvan-tour");
  if (
    await tour.waitFor({ timeout: 2000 }).then(
      () => true,
      () => false,
    )
  ) {
    for (let step = 1; step < 7; step++) {
      await tour.getByText(`${step} of 7`).waitFor();
      await tour.getByRole("button", { name: "Next" }).click();
    }
    await tour.getByText("7 of 7").waitFor();
    await tour.getByRole("button", { name: "Done" }).click();
    await tour.waitFor({ state: "detached" });
  }
  const interactive = await page.evaluate(() => {
    const open = performance.getEntriesByName("workspace-open").at(-1);
    const ready = performance.getEntriesByName("workspace-interactive").at(-1);
    return open && ready ? ready.startTime - open.startTime : NaN;
  });

  // Drag the first card across the board and record frame times.
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (window.__recording) requestAnimationFrame(tick);
    };
    window.__recording = true;
    requestAnimationFrame(tick);
  });
  const card = await page.locator(".scene-card").first().boundingBox();
  await page.mouse.move(card.x + 40, card.y + 10);
  await page.mouse.down();
  for (let i = 0; i < 60; i++)
    await page.mouse.move(card.x + 40 + i * 12, card.y + 10 + (i % 10) * 8);
  await page.mouse.up();
  const frames = await page.evaluate(() => {
    window.__recording = false;
    return window.__frames.slice(2);
  });
  console.log(
    `chapters: ${CHAPTERS}, scenes: ${CHAPTERS * SCENES_PER_CHAPTER}`,
  );
  console.log(
    `workspace open -> board interactive: ${interactive.toFixed(1)} ms`,
  );
  console.log(
    `drag frames: ${frames.length}, median ${median(frames).toFixed(2)} ms, worst ${Math.max(...frames).toFixed(2)} ms`,
  );
} finally {
  await browser.close();
  await tolvan.stop();
}
