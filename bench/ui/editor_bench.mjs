// Editor and reader timings in Chromium against the real core:
//   node bench/ui/editor_bench.mjs   (after `make build`; `make bench` runs it)
// Prints the time to open a 10,000-word chapter of 12 scenes in the editor,
// the latency from a keystroke to the next painted frame over 500 typed
// characters, side by side with a bare TipTap editor (StarterKit only) holding
// the same document in the same browser, and the time to open a 150,000-word
// book in the reader.
//
// Headless Chromium paints on its own 60 Hz clock, which puts a keystroke's
// frame one to three ticks later whatever the page does (a bare editor holding
// one paragraph shows a p95 over 30 ms that way). The browser here draws each
// frame as soon as it is ready, so the latency is the page's own work.
import { createRequire } from "node:module";
import {
  skipWalkthrough,
  startBrowser,
  startTolvan,
} from "../../ui/e2e/support.mjs";

const UI = new URL("../../ui/", import.meta.url).pathname;

// ws is a dependency of the interface project.
const WebSocket = createRequire(
  new URL("../../ui/package.json", import.meta.url),
)("ws");

// `make test` runs each bench once on small inputs (TOLVAN_BENCH_SHORT=1), so that
// one that fails fails CI; `make bench` runs it in full.
const SHORT = !!process.env.TOLVAN_BENCH_SHORT;
const TYPED = SHORT ? 40 : 500;
const READER_CHAPTERS = SHORT ? 2 : 15;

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

/** The peer editor as one script, built with the interface's own tools. */
async function bareEditorScript() {
  const { build } = await import(`${UI}node_modules/vite/dist/node/index.js`);
  const out = await build({
    root: UI,
    configFile: false,
    logLevel: "silent",
    resolve: {
      alias: [
        {
          find: /^@tiptap\/(core|starter-kit)$/,
          replacement: `${UI}node_modules/@tiptap/$1`,
        },
      ],
    },
    build: {
      write: false,
      minify: true,
      lib: {
        entry: new URL("bare_editor.js", import.meta.url).pathname,
        formats: ["iife"],
        name: "BareEditor",
      },
    },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}

/** Records keydown to the next frame for every key typed from now on. */
async function recordLatencies(page) {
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
}

async function typeKeys(page) {
  for (let i = 0; i < TYPED; i++)
    await page.keyboard.type(WORDS[i % WORDS.length][0]);
  await page.waitForTimeout(200);
  return page.evaluate(() => window.__latencies);
}

const tolvan = await startTolvan();
const browser = await startBrowser(["--disable-frame-rate-limit"]);
try {
  // The benchmark is not about the walkthrough: it is marked done before the page opens.
  await skipWalkthrough(tolvan.address);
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
  for (let i = 1; i < READER_CHAPTERS; i++)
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

  // The same chapter in the bare editor, laid out like Tolvan's.
  const chapterOne = data.scenes
    .filter((s) => s.chapter_id === first.id)
    .sort((a, b) => a.sort_order - b.sort_order);
  const chapterHtml = (
    await Promise.all(
      chapterOne.map((s) =>
        core.invoke("read_manuscript", {
          projectId,
          manuscriptPath: s.manuscript_path,
        }),
      ),
    )
  ).join("");
  const look = await page
    .locator(".editor-scene__tiptap")
    .evaluate((el) => {
      const css = getComputedStyle(el);
      return {
        width: el.getBoundingClientRect().width,
        font: css.font,
        padding: css.padding,
      };
    });

  await page.locator(".editor-scene__tiptap p").nth(3).click();
  await recordLatencies(page);
  const latencies = await typeKeys(page);

  const bare = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await bare.setContent(
    `<!doctype html><html><body style="margin:0"><div style="height:900px;overflow:auto"><div id="bare" style="width:${look.width}px;margin:0 auto;font:${look.font};padding:${look.padding}"></div></div></body></html>`,
  );
  await bare.addScriptTag({ content: await bareEditorScript() });
  await bare.evaluate((html) => {
    window.startBareEditor(document.getElementById("bare"), html);
  }, chapterHtml);
  await bare.locator("#bare .ProseMirror p").nth(3).click();
  await recordLatencies(bare);
  const bareLatencies = await typeKeys(bare);
  await bare.close();

  t0 = Date.now();
  await page.getByRole("button", { name: "Reader", exact: true }).click();
  await page.locator(".reader__scene").waitFor({ timeout: 60000 });
  const readerOpen = Date.now() - t0;

  console.log(
    `editor open (10,000 words, 12 scenes): ${editorOpen} ms (target < 500)`,
  );
  const p95 = percentile(latencies, 95);
  const bareP95 = percentile(bareLatencies, 95);
  console.log(
    `keystroke to frame over ${latencies.length} keys: p50 ${percentile(latencies, 50).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms (target p95 < 16)`,
  );
  console.log(
    `bare TipTap (StarterKit), same document: p50 ${percentile(bareLatencies, 50).toFixed(1)} ms, p95 ${bareP95.toFixed(1)} ms`,
  );
  console.log(
    `keystroke p95 ratio Tolvan / bare TipTap: ${(p95 / bareP95).toFixed(2)} (goal <= 1.5)`,
  );
  console.log(
    `reader open (${data.scenes.filter((x) => chapters.includes(x.chapter_id)).length} scenes, ~150,000 words): ${readerOpen} ms (target < 1000)`,
  );
  core.close();
} finally {
  await browser.close();
  await tolvan.stop();
}
