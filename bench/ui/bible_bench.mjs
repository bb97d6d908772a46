// Story-bible timings in Chromium against the real core:
//   node bench/ui/bible_bench.mjs   (after `make build`; `make bench` runs it)
// Prints, for a bible of 2,000 characters, the time from choosing the
// Characters page to a list that answers clicks, and the time from each of 12
// keystrokes in its search box to the next painted frame, side by side with a
// plain list of the same 2,000 names filtered by the same rule in the same
// browser: every row in the page, keyed and memoised in the same React.
import { createRequire } from "node:module";
import { skipWalkthrough, startBrowser, startTolvan } from "../../ui/e2e/support.mjs";

const WebSocket = createRequire(new URL("../../ui/package.json", import.meta.url))("ws");
// `make test` runs each bench once on small inputs (TOLVAN_BENCH_SHORT=1), so that
// one that fails fails CI; `make bench` runs it in full.
const SHORT = !!process.env.TOLVAN_BENCH_SHORT;
const CAST = SHORT ? 200 : 2000;
const QUERY = `member ${CAST - 1}`;

async function connect(address) {
  const url = new URL(address);
  const ws = new WebSocket(`ws://${url.host}/bridge?token=${url.searchParams.get("token")}&label=bench`);
  await new Promise((resolve, reject) => (ws.once("open", resolve), ws.once("error", reject)));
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
      return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
    },
    close: () => ws.close(),
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const max = (xs) => Math.max(...xs);

/** Keydown to the next painted frame, for each key of the query typed into `field`. */
async function keystrokes(page, field) {
  await page.evaluate(() => {
    window.__latencies = [];
    document.addEventListener(
      "keydown",
      () => {
        const start = performance.now();
        requestAnimationFrame(() => setTimeout(() => window.__latencies.push(performance.now() - start), 0));
      },
      true,
    );
  });
  await page.locator(field).click();
  for (const key of QUERY) await page.keyboard.type(key);
  await page.waitForTimeout(200);
  return page.evaluate(() => window.__latencies);
}

// The peer: a keyed, memoised React list of every row, in the interface's own
// React and production build, bundled once here.
async function plainListPage() {
  const { build } = await import(new URL("../../ui/node_modules/vite/dist/node/index.js", import.meta.url).href);
  const modules = new URL("../../ui/node_modules/", import.meta.url).pathname;
  const [out] = [].concat(
    await build({
      configFile: false,
      logLevel: "silent",
      define: { "process.env.NODE_ENV": JSON.stringify("production") },
      resolve: { alias: { react: `${modules}react`, "react-dom": `${modules}react-dom` } },
      build: {
        write: false,
        minify: true,
        lib: {
          entry: new URL("./plain_list.mjs", import.meta.url).pathname,
          formats: ["iife"],
          name: "PlainList",
        },
      },
    }),
  );
  const code = out.output[0].code;
  return `<!doctype html><html><body><div id="root"></div><script>${code}
PlainList.mount(${CAST});</script></body></html>`;
}

const tolvan = await startTolvan();
const browser = await startBrowser();
try {
  await skipWalkthrough(tolvan.address);
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(tolvan.address);
  await page.getByRole("button", { name: /^Start a new story/ }).click();
  await page.getByPlaceholder("Project name...").fill("Bench");
  await page.getByRole("button", { name: "Create", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Save" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();

  const core = await connect(tolvan.address);
  const projectId = (await core.invoke("get_recent_projects")).find((p) => p.name === "Bench").project_id;
  await Promise.all(
    Array.from({ length: CAST }, (_, i) =>
      core.invoke("add_character", { projectId, name: `Member ${i}`, role: "supporting" }),
    ),
  );
  core.close();

  const t0 = Date.now();
  await page.getByRole("button", { name: "Characters", exact: true }).click();
  await page.locator(".entity-entry__main").first().waitFor({ timeout: 60000 });
  const interactive = Date.now() - t0;
  const ours = await keystrokes(page, ".entity-page__search");

  const plain = await plainListPage();
  const peer = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const p0 = Date.now();
  await peer.setContent(plain);
  await peer.locator("#l button").first().waitFor();
  const peerInteractive = Date.now() - p0;
  const theirs = await keystrokes(peer, "#q");
  await peer.close();

  const ms = (x) => `${x.toFixed(1)} ms`;
  console.log(`characters page interactive (${CAST} characters): ${interactive} ms (target < 300)`);
  console.log(`  plain list of ${CAST} rows: ${peerInteractive} ms; ratio ${(interactive / peerInteractive).toFixed(2)}`);
  console.log(
    `search keystroke to frame: median ${ms(median(ours))}, worst ${ms(max(ours))} (target < 50 per keystroke)`,
  );
  console.log(
    `  plain list: median ${ms(median(theirs))}, worst ${ms(max(theirs))}; median ratio ${(median(ours) / median(theirs)).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await tolvan.stop();
}
