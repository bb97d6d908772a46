// Board timing with a large project: 300 chapters and 3,000 scenes in one book.
// Prints the time from opening the workspace page to the board being
// interactive, and the frame times while a scene card is dragged.
// Usage: node bench/ui/workspace_bench.mjs   (after `make build`; `make bench` runs it)
import {
  invokeInPage,
  startBrowser,
  startTolvan,
} from "../../ui/e2e/support.mjs";
import { median, startFrames, stopFrames } from "./frames.mjs";

// `make test` runs each bench once on small inputs (TOLVAN_BENCH_SHORT=1), so that
// one that fails fails CI; `make bench` runs it in full.
const SHORT = !!process.env.TOLVAN_BENCH_SHORT;
const CHAPTERS = SHORT ? 20 : 300;
const SCENES_PER_CHAPTER = SHORT ? 3 : 10;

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
      await invokeInPage(page, "add_scene", {
        projectId,
        chapterId: chapter.id,
      });
  }
  const settings = await invokeInPage(page, "get_settings");
  await invokeInPage(page, "update_settings", {
    settings: { ...settings, walkthrough_completed: true },
  });
  // Closed, so that the welcome page shows it in the recent list.
  await invokeInPage(page, "close_project", { projectId });

  // Open the project through the welcome page's recent list and time the board.
  await page.reload();
  await page.getByRole("button", { name: /^Bench/ }).click();
  await page.locator(".scene-card").first().waitFor({ timeout: 60000 });
  await page.waitForFunction(
    () => performance.getEntriesByName("workspace-interactive").length > 0,
  );
  const interactive = await page.evaluate(() => {
    const open = performance.getEntriesByName("workspace-open").at(-1);
    const ready = performance.getEntriesByName("workspace-interactive").at(-1);
    return open && ready ? ready.startTime - open.startTime : NaN;
  });

  // Drag the first card across the board and record frame times.
  await startFrames(page);
  const card = await page.locator(".scene-card").first().boundingBox();
  await page.mouse.move(card.x + 40, card.y + 10);
  await page.mouse.down();
  for (let i = 0; i < 60; i++)
    await page.mouse.move(card.x + 40 + i * 12, card.y + 10 + (i % 10) * 8);
  await page.mouse.up();
  const frames = await stopFrames(page, 2);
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
