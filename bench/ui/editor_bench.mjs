// Editor and reader timings in Chromium against the real core:
//   node bench/ui/editor_bench.mjs   (after `make build`)
// Prints the time to open a 10,000-word chapter of 12 scenes in the editor,
// the latency from a keystroke to the next painted frame over 500 typed
// characters, and the time to open a 150,000-word book in the reader.
import { createRequire } from "node:module";
import { startBrowser, startTolvan } from "../../ui/e2e/support.mjs";

// ws is a dependency of the interface project.
const WebSocket = createRequire(
  new URL("../../ui/package.json", import.meta.url),
)("ws");

const WORDS =
  "the tide came over the flats and the ferry waited by the grey stones while gulls".split(
    " ",
  );
const paragraph = (n, seed) => {
  const words = [];
  for (let i = 0; i < n; i++) words.push(WORDS[(i * 7 + seed) % WORDS.length]);
  return `<p>${words.join(" ")}.</p>`;
};
const sceneHtml = (words, seed) => {
  let out = "";
  for (let left = words; left > 0; left -= 100)
    out += paragraph(Math.min(100, left), seed++);
  return out;
};

async function connect(address) {
  const url = new URL(address);
  const ws = new WebSocket(
    `ws://${url.host}/bridge?token=${url.searchParams.get("token")}&label=bench`,
  );
  await new Promise(
    (resolve, reject) => (ws.once("open", resolve), ws.once("error", reject)),
  );
  let next = 1;
  const waiting = new Map();
  ws.on("message", (data) => {
    const m = JSON.parse(String(data));
    if (m.kind !== "result") return;
    const w = waiting.get(m.id);
    waiting.delete(m.id);
    m.ok ? w?.resolve(m.value) : w?.reject(new Error(JSON.stringify(m.error)));
  });
  return {
    invoke: (cmd, args = {}) => {
      const id = next++;
      ws.send(JSON.stringify({ kind: "invoke", id, cmd, args }));
      return new Promise((resolve, reject) =>
        waiting.set(id, { resolve, reject }),
      );
    },
    close: () => ws.close(),
  };
}

const percentile = (xs, p) =>
  [...xs].sort((a, b) => a - b)[
    Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))
  ];

const tolvan = await startTolvan();
const browser = await startBrowser();
try {
  const page = await browser.newPage({
    viewport: { width: 1280, height: 900 },
  });
  await page.goto(tolvan.address);
  await page.getByRole("button", { name: /^Start a new story/ }).click();
  await page.getByPlaceholder("Project name...").fill("Bench");
  await page.getByRole("button", { name: "Create", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Save" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();

  const core = await connect(tolvan.address);
  const projectId = (await core.invoke("get_recent_projects")).find(
    (p) => p.name === "Bench",
  ).project_id;
  let data = await core.invoke("get_workspace_data", { projectId });
  const bookId = data.books[0].id;
  // Chapter 1: 12 scenes of about 833 words; then 14 more chapters of 10,000 words for the reader.
  const first = data.chapters.find((c) => c.chapter_type !== "front_matter");
  const chapters = [first.id];
  for (let i = 1; i < 15; i++)
    chapters.push(
      (await core.invoke("add_chapter", { projectId, bookId, name: `C${i}` }))
        .chapter.id,
    );
  for (const chapterId of chapters)
    for (
      let i = (
        await core.invoke("get_workspace_data", { projectId })
      ).scenes.filter((s) => s.chapter_id === chapterId).length;
      i < 12;
      i++
    )
      await core.invoke("add_scene", { projectId, chapterId });
  data = await core.invoke("get_workspace_data", { projectId });
  let seed = 0;
  for (const s of data.scenes.filter((x) => chapters.includes(x.chapter_id)))
    await core.invoke("write_manuscript", {
      projectId,
      manuscriptPath: s.manuscript_path,
      content: sceneHtml(834, seed++),
    });

  let t0 = Date.now();
  await page.getByRole("button", { name: "Editor", exact: true }).click();
  await page.locator(".editor__manuscript--ready").waitFor({ timeout: 60000 });
  const editorOpen = Date.now() - t0;

  await page.locator(".editor-scene__tiptap p").nth(3).click();
  await page.evaluate(() => {
    window.__latencies = [];
    document.addEventListener(
      "keydown",
      () => {
        const start = performance.now();
        requestAnimationFrame(() =>
          setTimeout(
            () => window.__latencies.push(performance.now() - start),
            0,
          ),
        );
      },
      true,
    );
  });
  for (let i = 0; i < 500; i++)
    await page.keyboard.type(WORDS[i % WORDS.length][0]);
  await page.waitForTimeout(200);
  const latencies = await page.evaluate(() => window.__latencies);

  t0 = Date.now();
  await page.getByRole("button", { name: "Reader", exact: true }).click();
  await page.locator(".reader__scene").waitFor({ timeout: 60000 });
  const readerOpen = Date.now() - t0;

  console.log(
    `editor open (10,000 words, 12 scenes): ${editorOpen} ms (target < 500)`,
  );
  console.log(
    `keystroke to frame over ${latencies.length} keys: p50 ${percentile(latencies, 50).toFixed(1)} ms, p95 ${percentile(latencies, 95).toFixed(1)} ms (target p95 < 16)`,
  );
  console.log(
    `reader open (${data.scenes.filter((x) => chapters.includes(x.chapter_id)).length} scenes, ~150,000 words): ${readerOpen} ms (target < 1000)`,
  );
  core.close();
} finally {
  await browser.close();
  await tolvan.stop();
}
