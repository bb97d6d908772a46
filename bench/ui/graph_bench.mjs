// Relationship graph and timeline timings in Chromium against the real core:
//   node bench/ui/graph_bench.mjs   (after `make build`; `make bench` runs it)
// Prints, for 300 characters and 1,000 relationships: the first layout of the
// network map (its 300 steps) beside a bare d3-force simulation of the same
// graph in the same page, the time from opening the page to the drawn map, and
// the frame times while a node is dragged; then, on a second project of 200
// characters and 600 relationships, the frame times of dragging a node beside a
// bare d3 page drawing and dragging the same picture; then, for 2,000 events on four
// timelines, the time from opening the workspace to the drawn and to the painted
// timeline panel, beside the workspace's own opening, and the panel alone
// (shown again from loaded data) beside a bare page drawing every event.
import { readFileSync } from "node:fs";
import {
  skipWalkthrough,
  startBrowser,
  startTolvan,
} from "../../ui/e2e/support.mjs";
import {
  FRAME_GOAL_MS,
  median,
  percentile,
  startFrames,
  stopFrames,
  withinFrameGoal,
} from "./frames.mjs";

// `make test` runs each bench once on small inputs (TOLVAN_BENCH_SHORT=1), so that
// one that fails fails CI; `make bench` runs it in full.
const SHORT = !!process.env.TOLVAN_BENCH_SHORT;
const CHARACTERS = SHORT ? 40 : 300;
const RELATIONSHIPS = SHORT ? 60 : 1000;
// The dragged map: a large cast, each character with six relationships on average.
const DRAG_CHARACTERS = SHORT ? 40 : 200;
const DRAG_RELATIONSHIPS = SHORT ? 120 : 600;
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

const between = (page, from, to) =>
  page.evaluate(
    ([from, to]) => {
      const a = performance.getEntriesByName(from).at(-1);
      const b = performance.getEntriesByName(to).at(-1);
      return a && b ? b.startTime - a.startTime : NaN;
    },
    [from, to],
  );

/**
 * A project named `name` with `characters` supporting characters and
 * `relationships` friendships, ties and rivalries among them (no pair twice;
 * with `everyone`, none left alone).
 */
async function addCast(page, name, characters, relationships, everyone) {
  const { project_id: projectId } = await call(page, "create_project", {
    name,
  });
  const ids = [];
  for (let i = 0; i < characters; i++)
    ids.push(
      (
        await call(page, "add_character", {
          projectId,
          name: `Person ${i + 1}`,
          role: "supporting",
        })
      ).id,
    );
  const graph = pairs(characters, relationships, everyone);
  const added = [];
  for (const [a, b, relType] of graph) {
    const r = await call(page, "add_relationship", {
      projectId,
      characterAId: ids[a],
      characterBId: ids[b],
      relType,
      label: "",
      bidirectional: true,
    });
    added.push({ id: r.id, a: ids[a], b: ids[b] });
  }
  return { projectId, graph, relationships: added };
}

/** Opens the relationships page and waits until its map of `count` characters is drawn. */
async function openMap(page, count) {
  await page
    .getByRole("navigation", { name: "Pages" })
    .getByRole("button", { name: "Relationships", exact: true })
    .click();
  await page
    .locator(".rel-node")
    .nth(count - 1)
    .waitFor({ timeout: 60000 });
  await page.waitForFunction(
    () => performance.getEntriesByName("relationship-map-drawn").length > 0,
  );
}

/**
 * Drags the node under `target` as a 60 Hz mouse would: 60 moves, one every
 * 16 ms, not waiting for the page. Answers the times between the frames painted
 * from the first move to the last.
 */
async function dragFrames(page, target) {
  const node = await target.boundingBox();
  const x0 = node.x + node.width / 2;
  const y0 = node.y + node.height / 2;
  const cdp = await page.context().newCDPSession(page);
  const mouse = (type, x, y) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      button: "left",
      buttons: type === "mouseReleased" ? 0 : 1,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  await mouse("mouseMoved", x0, y0);
  await mouse("mousePressed", x0, y0);
  await startFrames(page);
  const sent = [];
  let x = x0;
  let y = y0;
  for (let i = 1; i <= 60; i++) {
    x = x0 + i * 4;
    y = y0 + (i % 12) * 3;
    sent.push(mouse("mouseMoved", x, y));
    await new Promise((r) => setTimeout(r, 16));
  }
  await Promise.all(sent);
  const frames = await stopFrames(page);
  await mouse("mouseReleased", x, y);
  await cdp.detach();
  return frames;
}

// d3's selection and drag, as scripts that define the global d3.
const DRAG = ["d3-dispatch", "d3-selection", "d3-drag"].map((name) =>
  readFileSync(
    new URL(`../../ui/node_modules/${name}/dist/${name}.js`, import.meta.url),
    "utf8",
  ),
);

/**
 * In the page: what the network map shows, read from its drawing: the size, the
 * zoom, every node with its place, radius and text, every line with its ends and
 * look, and the colours the theme gives them.
 */
function mapPicture(relationships) {
  const host = document.querySelector('[data-testid="network-map"]');
  const ends = new Map(relationships.map((r) => [r.id, r]));
  const circle = host.querySelector(".rel-node__circle");
  const name = host.querySelector(".rel-node__name");
  const look = {
    fill: getComputedStyle(circle).fill,
    stroke: getComputedStyle(circle).stroke,
    text: getComputedStyle(name).fill,
    halo: getComputedStyle(name).stroke,
    font: getComputedStyle(name).fontFamily,
  };
  return {
    width: host.clientWidth,
    height: host.clientHeight,
    transform: host
      .querySelector(".rel-nodes")
      .parentNode.getAttribute("transform"),
    look,
    nodes: [...host.querySelectorAll(".rel-node")].map((g) => {
      const [, x, y] = g
        .getAttribute("transform")
        .match(/translate\(([^,]+),([^)]+)\)/);
      return {
        id: g.dataset.characterId,
        x: Number(x),
        y: Number(y),
        r: Number(g.querySelector("circle").getAttribute("r")),
        initial: g.querySelector(".rel-node__initial").textContent,
        name: [...g.querySelectorAll(".rel-node__name tspan")].map(
          (t) => t.textContent,
        ),
      };
    }),
    edges: [...host.querySelectorAll(".rel-edge")].map((g) => {
      const line = g.querySelector(".rel-edge__line");
      const r = ends.get(g.dataset.relationshipId);
      return {
        a: r.a,
        b: r.b,
        color: line.getAttribute("stroke"),
        dash: line.getAttribute("stroke-dasharray"),
      };
    }),
  };
}

/**
 * The peer: the same picture drawn plainly with d3 in a bare page, every node
 * draggable, moving its own lines as it goes.
 */
function drawPeerMap({ width, height, transform, look, nodes, edges }) {
  const d3 = window.d3;
  document.body.style.margin = "0";
  const svg = d3
    .select(document.body)
    .append("svg")
    .attr("width", width)
    .attr("height", height)
    .style("display", "block")
    .style("font-family", look.font);
  const layer = svg.append("g").attr("transform", transform);
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const lines = layer
    .append("g")
    .selectAll("line")
    .data(edges)
    .join("line")
    .attr("stroke", (d) => d.color)
    .attr("stroke-width", 2.5)
    .attr("stroke-dasharray", (d) => d.dash);
  const touching = new Map(nodes.map((n) => [n.id, []]));
  lines.each(function (d) {
    touching.get(d.a).push(this);
    touching.get(d.b).push(this);
  });
  const place = (sel) =>
    sel.each(function (d) {
      const a = byId.get(d.a);
      const b = byId.get(d.b);
      const len = Math.hypot(b.x - a.x, b.y - a.y) || 1;
      const ux = (b.x - a.x) / len;
      const uy = (b.y - a.y) / len;
      this.setAttribute("x1", a.x + ux * a.r);
      this.setAttribute("y1", a.y + uy * a.r);
      this.setAttribute("x2", b.x - ux * b.r);
      this.setAttribute("y2", b.y - uy * b.r);
    });
  place(lines);
  const node = layer
    .append("g")
    .selectAll("g")
    .data(nodes)
    .join("g")
    .attr("data-id", (d) => d.id)
    .attr("transform", (d) => `translate(${d.x},${d.y})`)
    .style("cursor", "pointer");
  node
    .append("circle")
    .attr("r", (d) => d.r)
    .attr("fill", look.fill)
    .attr("stroke", look.stroke)
    .attr("stroke-width", 2);
  node
    .append("text")
    .attr("text-anchor", "middle")
    .attr("dy", "0.35em")
    .attr("font-size", 13)
    .attr("font-weight", 600)
    .attr("fill", look.text)
    .text((d) => d.initial);
  node
    .append("text")
    .attr("text-anchor", "middle")
    .attr("y", (d) => d.r + 14)
    .attr("font-size", 11)
    .attr("fill", look.text)
    .attr("stroke", look.halo)
    .attr("stroke-width", 3)
    .attr("stroke-linejoin", "round")
    .attr("paint-order", "stroke")
    .selectAll("tspan")
    .data((d) => d.name)
    .join("tspan")
    .attr("x", 0)
    .attr("dy", (_, i) => (i === 0 ? 0 : "1.15em"))
    .text((line) => line);
  node.call(
    d3
      .drag()
      .on("start", function () {
        d3.select(this).raise();
      })
      .on("drag", function (e, d) {
        d.x += e.dx;
        d.y += e.dy;
        this.setAttribute("transform", `translate(${d.x},${d.y})`);
        place(d3.selectAll(touching.get(d.id)));
      }),
  );
}

// A deterministic graph: every pair at most once; with `everyone`, each
// character has at least one relationship, so each is on the map.
function pairs(characters, relationships, everyone = false) {
  const out = [];
  const seen = new Set();
  let seed = 7;
  const rand = () =>
    (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  while (out.length < relationships) {
    const a =
      everyone && out.length < characters
        ? out.length
        : Math.floor(rand() * characters);
    const b = Math.floor(rand() * characters);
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
  const { projectId, graph } = await addCast(
    page,
    "Graph",
    CHARACTERS,
    RELATIONSHIPS,
  );
  const dragCast = await addCast(
    page,
    "Drag",
    DRAG_CHARACTERS,
    DRAG_RELATIONSHIPS,
    true,
  );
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

  // Open the project through the recent list, then the relationships page. A
  // project made over the bridge stays open in the core, and the page would
  // come back to it: both are closed first.
  for (const id of [projectId, dragCast.projectId])
    await call(page, "close_project", { projectId: id });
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
  await openMap(page, CHARACTERS);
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

  // Drag one node of this map in 60 steps.
  const frames = await dragFrames(
    page,
    page.locator(".rel-node circle").first(),
  );

  // The map of the second cast, its drags interleaved with the bare page's.
  await call(page, "close_project", { projectId });
  await page.reload();
  await page.getByRole("button", { name: /^Drag/ }).click();
  await page
    .getByRole("heading", { name: "Workspace" })
    .waitFor({ timeout: 60000 });
  await openMap(page, DRAG_CHARACTERS);
  // The map's own entrance transitions end before the first drag.
  await page.waitForTimeout(500);
  const picture = await page.evaluate(mapPicture, dragCast.relationships);
  const peerPage = await browser.newPage({
    viewport: { width: 1600, height: 900 },
  });
  for (const source of DRAG) await peerPage.evaluate(source);
  await peerPage.evaluate(drawPeerMap, picture);
  const dragged = { map: [], peer: [] };
  for (let round = 0; round < 3; round++) {
    const id = await page
      .locator(".rel-node")
      .nth(round * 7)
      .getAttribute("data-character-id");
    await page.bringToFront();
    dragged.map.push(
      ...(await dragFrames(
        page,
        page.locator(`.rel-node[data-character-id="${id}"] circle`),
      )),
    );
    await peerPage.bringToFront();
    dragged.peer.push(
      ...(await dragFrames(
        peerPage,
        peerPage.locator(`g[data-id="${id}"] circle`),
      )),
    );
  }
  await peerPage.close();
  const mapP95 = percentile(dragged.map, 0.95);
  const peerP95 = percentile(dragged.peer, 0.95);

  console.log(`characters: ${CHARACTERS}, relationships: ${RELATIONSHIPS}`);
  console.log(
    `first layout (300 steps): ${layout.toFixed(1)} ms; d3-force with the same five forces, same graph and page: ${bare.toFixed(1)} ms; ratio ${(layout / bare).toFixed(2)} (goal: under 1000 ms)`,
  );
  console.log(`relationships page open -> map drawn: ${opened.toFixed(1)} ms`);
  console.log(
    `drag frames on ${CHARACTERS} characters: ${frames.length}, median ${percentile(frames, 0.5).toFixed(2)} ms, p95 ${percentile(frames, 0.95).toFixed(2)} ms`,
  );
  console.log(
    `drag frames on ${DRAG_CHARACTERS} characters and ${DRAG_RELATIONSHIPS} relationships: ${dragged.map.length}, median ${median(dragged.map).toFixed(2)} ms, p95 ${mapP95.toFixed(2)} ms; bare d3 page dragging the same picture: ${dragged.peer.length}, median ${median(dragged.peer).toFixed(2)} ms, p95 ${peerP95.toFixed(2)} ms (goal: p95 <= ${FRAME_GOAL_MS} ms, one frame at 60 Hz: ${withinFrameGoal(mapP95) ? "met" : "NOT met"})`,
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
