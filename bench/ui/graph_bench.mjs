// Relationship graph and timeline timings in Chromium against the real core:
//   node bench/ui/graph_bench.mjs   (after `make build`; `make bench` runs it)
// Prints, for 300 characters and 1,000 relationships: the first layout of the
// network map (its 300 steps) beside a bare d3-force simulation of the same
// graph in the same page, the time from opening the page to the drawn map, and
// the frame times while a node is dragged; then, for 2,000 events on four
// timelines, the time from opening the workspace to the drawn and to the painted
// timeline panel, beside the workspace's own opening, and the panel alone
// (shown again from loaded data) beside a bare page drawing every event.
import { readFileSync } from "node:fs";
import {
  skipWalkthrough,
  startBrowser,
  startTolvan,
} from "../../ui/e2e/support.mjs";

// `make test` runs each bench once on small inputs (TOLVAN_BENCH_SHORT=1), so that
// one that fails fails CI; `make bench` runs it in full.
const SHORT = !!process.env.TOLVAN_BENCH_SHORT;
const CHARACTERS = SHORT ? 40 : 300;
const RELATIONSHIPS = SHORT ? 60 : 1000;
const TIMELINES = 4;
const EVENTS = SHORT ? 100 : 2000;
const TYPES = [
  "ally",
  "friend",
  "rival",
  "mentor",
  "employer",
  "enemy",
  "sibling",
  "parent",
];
// d3-force and what it needs, as scripts that define the global d3.
const FORCE = ["d3-dispatch", "d3-timer", "d3-quadtree", "d3-force"].map(
  (name) =>
    readFileSync(
      new URL(`../../ui/node_modules/${name}/dist/${name}.js`, import.meta.url),
      "utf8",
    ),
);

/**
 * In the page: the network map's layout written plainly against d3-force, for
 * `count` supporting characters (radius 14) on the map's own size. Answers its
 * duration in milliseconds.
 */
function barePeerLayout({ count, links, width, height }) {
  const d3 = window.d3;
  const start = performance.now();
  const cx = width / 2;
  const cy = height / 2;
  const ring = 0.3 * Math.min(width, height);
  const step = (2 * Math.PI) / count;
  const nodes = Array.from({ length: count }, (_, i) => ({
    id: i,
    radius: 14,
    x: cx + ring * Math.cos(-Math.PI / 2 + i * step),
    y: cy + ring * Math.sin(-Math.PI / 2 + i * step),
  }));
  d3.forceSimulation(nodes)
    .force("charge", d3.forceManyBody().strength(-400))
    .force("x", d3.forceX(cx).strength(0.1))
    .force("y", d3.forceY(cy).strength(0.1))
    .force(
      "link",
      d3
        .forceLink(links.map(([source, target]) => ({ source, target })))
        .id((d) => d.id)
        .distance(160),
    )
    .force(
      "collide",
      d3.forceCollide().radius((d) => d.radius + 20),
    )
    .velocityDecay(0.6)
    .alphaMin(0.001)
    .stop()
    .tick(300);
  return performance.now() - start;
}

async function call(page, cmd, args) {
  return page.evaluate(
    async ({ cmd, args }) => {
      window.__bench ??= (async () => {
        const url = new URL("/bridge", location.href);
        url.protocol = "ws:";
        url.search = `?token=${new URLSearchParams(location.search).get("token")}&label=bench`;
        const ws = new WebSocket(url);
        await new Promise((r) => (ws.onopen = r));
        const waiting = new Map();
        ws.onmessage = (m) => {
          const answer = JSON.parse(m.data);
          waiting.get(answer.id)?.(answer);
          waiting.delete(answer.id);
        };
        let next = 1;
        return (cmd, args) =>
          new Promise((resolve, reject) => {
            const id = next++;
            waiting.set(id, (a) =>
              a.ok
                ? resolve(a.value)
                : reject(new Error(JSON.stringify(a.error))),
            );
            ws.send(JSON.stringify({ kind: "invoke", id, cmd, args }));
          });
      })();
      return (await window.__bench)(cmd, args);
    },
    { cmd, args },
  );
}

const percentile = (xs, p) =>
  [...xs].sort((a, b) => a - b)[
    Math.min(xs.length - 1, Math.floor(xs.length * p))
  ];
const between = (page, from, to) =>
  page.evaluate(
    ([from, to]) => {
      const a = performance.getEntriesByName(from).at(-1);
      const b = performance.getEntriesByName(to).at(-1);
      return a && b ? b.startTime - a.startTime : NaN;
    },
    [from, to],
  );

// A deterministic graph: every pair at most once.
function pairs() {
  const out = [];
  const seen = new Set();
  let seed = 7;
  const rand = () =>
    (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  while (out.length < RELATIONSHIPS) {
    const a = Math.floor(rand() * CHARACTERS);
    const b = Math.floor(rand() * CHARACTERS);
    const key = a < b ? `${a}-${b}` : `${b}-${a}`;
    if (a === b || seen.has(key)) continue;
    seen.add(key);
    out.push([a, b, TYPES[out.length % TYPES.length]]);
  }
  return out;
}

// Marks the first frame painted after the first event element appears; the
// panel's own mark comes when React has committed it, before layout and paint.
function markPainted() {
  new MutationObserver((_, observer) => {
    if (!document.querySelector(".tl-node")) return;
    observer.disconnect();
    requestAnimationFrame(() =>
      setTimeout(() => performance.mark("timeline-panel-painted")),
    );
  }).observe(document, { childList: true, subtree: true });
}

// Shows the hidden timeline panel and answers the time to its next painted frame.
function showPanel() {
  return new Promise((resolve) => {
    const start = performance.now();
    new MutationObserver((_, observer) => {
      if (!document.querySelector(".tl-node")) return;
      observer.disconnect();
      requestAnimationFrame(() =>
        setTimeout(() => resolve(performance.now() - start)),
      );
    }).observe(document.body, { childList: true, subtree: true });
    document.querySelector('[aria-label="Toggle timeline panel"]').click();
  });
}

// The peer: every event of the same data drawn with plain DOM calls in a bare
// scrolling box of the panel's size, as the panel lays them out at 1:1.
function drawBare({ data, width, height }) {
  return new Promise((resolve) => {
    const start = performance.now();
    const box = document.createElement("div");
    box.style.cssText = `position:relative;overflow:auto;width:${width}px;height:${height}px;font:11px sans-serif`;
    const graph = document.createElement("div");
    graph.style.position = "relative";
    const svgNs = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(svgNs, "svg");
    svg.style.cssText = "position:absolute;inset:0";
    const lanes = [...data.timelines].sort(
      (a, b) => a.sort_order - b.sort_order,
    );
    let right = 0;
    lanes.forEach((t, lane) => {
      const y = 60 + 100 * lane;
      const list = data.events
        .filter((e) => e.timeline_id === t.id)
        .sort((a, b) => a.sort_order - b.sort_order);
      list.forEach((e, i) => {
        const x = 50 + 108 * i;
        right = Math.max(right, x + 100);
        if (i > 0) {
          const path = document.createElementNS(svgNs, "path");
          path.setAttribute("d", `M${x - 108},${y}L${x},${y}`);
          path.setAttribute("stroke", t.color);
          path.setAttribute("stroke-width", "2");
          svg.append(path);
        }
        const node = document.createElement("button");
        node.setAttribute("aria-label", `Event: ${e.name}`);
        node.style.cssText = `position:absolute;left:${x - 14}px;top:${y - 14}px;width:28px;height:28px;padding:0;border:2px solid ${t.color};border-radius:50%;display:grid;place-items:center`;
        const dot = document.createElement("span");
        dot.style.cssText = `width:10px;height:10px;border-radius:50%;background:${t.color}`;
        node.append(dot);
        const name = document.createElement("div");
        name.textContent = e.name;
        name.style.cssText = `position:absolute;left:${x - 50}px;top:${y + 18}px;width:100px;overflow:hidden;text-align:center;text-overflow:ellipsis;white-space:nowrap`;
        graph.append(node, name);
      });
    });
    graph.style.width = `${right}px`;
    graph.style.height = `${100 * lanes.length + 40}px`;
    svg.setAttribute("width", String(right));
    svg.setAttribute("height", String(100 * lanes.length + 40));
    graph.prepend(svg);
    box.append(graph);
    document.body.replaceChildren(box);
    requestAnimationFrame(() =>
      setTimeout(() => resolve(performance.now() - start)),
    );
  });
}

const median = (xs) => percentile(xs, 0.5);

const tolvan = await startTolvan();
const browser = await startBrowser();
try {
  await skipWalkthrough(tolvan.address);
  const page = await browser.newPage({
    viewport: { width: 1600, height: 900 },
  });
  await page.addInitScript(markPainted);
  await page.goto(tolvan.address);
  await page
    .getByRole("heading", { name: "Tolvan", level: 1 })
    .waitFor({ timeout: 15000 });
  const project = await call(page, "create_project", { name: "Graph" });
  const projectId = project.project_id;
  const ids = [];
  for (let i = 0; i < CHARACTERS; i++)
    ids.push(
      (
        await call(page, "add_character", {
          projectId,
          name: `Person ${i + 1}`,
          role: "supporting",
        })
      ).id,
    );
  const graph = pairs();
  for (const [a, b, relType] of graph)
    await call(page, "add_relationship", {
      projectId,
      characterAId: ids[a],
      characterBId: ids[b],
      relType,
      label: "",
      bidirectional: true,
    });
  const data = await call(page, "get_timeline_data", { projectId });
  const timelineIds = [data.timelines[0].id];
  for (let t = 1; t < TIMELINES; t++)
    timelineIds.push(
      (await call(page, "add_timeline", { projectId, name: `Line ${t + 1}` }))
        .id,
    );
  for (let e = data.events.length; e < EVENTS; e++)
    await call(page, "add_event", {
      projectId,
      timelineId: timelineIds[e % TIMELINES],
      name: `Event ${e + 1}`,
    });

  // Open the project through the recent list, then the relationships page.
  await page.reload();
  await page.getByRole("button", { name: /^Graph/ }).click();
  await page
    .getByRole("heading", { name: "Workspace" })
    .waitFor({ timeout: 60000 });
  await page.locator(".tl-node").first().waitFor({ timeout: 60000 });
  await page.waitForFunction(
    () => performance.getEntriesByName("timeline-panel-painted").length > 0,
  );
  const panel = await between(page, "workspace-open", "timeline-panel-drawn");
  const painted = await between(
    page,
    "workspace-open",
    "timeline-panel-painted",
  );
  const workspace = await between(
    page,
    "workspace-open",
    "workspace-interactive",
  );

  // The panel alone: hidden, then shown again from the loaded data, five times.
  const toggle = page.getByRole("button", { name: "Toggle timeline panel" });
  const canvas = await page
    .locator(".tl-panel__canvas")
    .evaluate((el) => ({ width: el.clientWidth, height: el.clientHeight }));
  const alone = [];
  for (let i = 0; i < 5; i++) {
    await toggle.click();
    await page.locator(".tl-panel").waitFor({ state: "detached" });
    alone.push(await page.evaluate(showPanel));
  }
  const timelineData = await call(page, "get_timeline_data", { projectId });
  const barePage = await browser.newPage({
    viewport: { width: 1600, height: 900 },
  });
  const bareDraws = [];
  for (let i = 0; i < 5; i++)
    bareDraws.push(
      await barePage.evaluate(drawBare, { data: timelineData, ...canvas }),
    );
  await barePage.close();
  await page
    .getByRole("navigation", { name: "Pages" })
    .getByRole("button", { name: "Relationships", exact: true })
    .click();
  await page
    .locator(".rel-node")
    .nth(CHARACTERS - 1)
    .waitFor({ timeout: 60000 });
  await page.waitForFunction(
    () => performance.getEntriesByName("relationship-map-drawn").length > 0,
  );
  const opened = await between(
    page,
    "relationships-open",
    "relationship-map-drawn",
  );
  const layout = await page.evaluate(
    () =>
      performance.getEntriesByName("relationship-layout").at(-1)?.duration ??
      NaN,
  );

  // The peer: d3-force with the page's own five forces and settings, from the
  // same starting ring, 300 steps, in the same page (the library handed to it
  // like the page's data, since the page's script policy admits no script tag).
  const mapSize = await page
    .getByTestId("network-map")
    .evaluate((el) => ({ width: el.clientWidth, height: el.clientHeight }));
  if (!(await page.evaluate(() => "forceSimulation" in (window.d3 ?? {}))))
    for (const source of FORCE) await page.evaluate(source);
  const bare = await page.evaluate(barePeerLayout, {
    count: CHARACTERS,
    links: graph.map(([a, b]) => [a, b]),
    ...mapSize,
  });

  // Drag one node in 60 steps and record the frame times.
  const node = await page.locator(".rel-node circle").first().boundingBox();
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
  const x0 = node.x + node.width / 2;
  const y0 = node.y + node.height / 2;
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  for (let i = 1; i <= 60; i++)
    await page.mouse.move(x0 + i * 4, y0 + (i % 12) * 3);
  await page.mouse.up();
  const frames = await page.evaluate(() => {
    window.__recording = false;
    return window.__frames.slice(2);
  });

  console.log(`characters: ${CHARACTERS}, relationships: ${RELATIONSHIPS}`);
  console.log(
    `first layout (300 steps): ${layout.toFixed(1)} ms; d3-force with the same five forces, same graph and page: ${bare.toFixed(1)} ms; ratio ${(layout / bare).toFixed(2)} (goal: under 1000 ms)`,
  );
  console.log(`relationships page open -> map drawn: ${opened.toFixed(1)} ms`);
  console.log(
    `drag frames: ${frames.length}, median ${percentile(frames, 0.5).toFixed(2)} ms, p95 ${percentile(frames, 0.95).toFixed(2)} ms (goal: p95 under 16 ms)`,
  );
  console.log(
    `timeline: ${EVENTS} events on ${TIMELINES} timelines, workspace open -> panel drawn: ${panel.toFixed(1)} ms, painted: ${painted.toFixed(1)} ms (goal: under 500 ms)`,
  );
  console.log(
    `workspace open -> board interactive (the workspace's own opening): ${workspace.toFixed(1)} ms`,
  );
  const panelAlone = median(alone);
  const bareTimeline = median(bareDraws);
  console.log(
    `panel shown from loaded data -> painted: median ${panelAlone.toFixed(1)} ms; bare page drawing the same ${EVENTS} events: median ${bareTimeline.toFixed(1)} ms; ratio ${(panelAlone / bareTimeline).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await tolvan.stop();
}
