// Chat panel timings in Chromium against the real core, with this script
// playing the chat's own commands on the page's bridge socket, so only the
// panel's work is measured. The pages reach the core through a small server
// of this script's on loopback, by real sockets as the program's own pages do
// (a routed socket would run a script in the page for every message):
//   node bench/ui/chat_bench.mjs   (after `make build`; `make bench` runs it)
// Prints the frame times while 5,000 streamed tokens arrive, side by side with
// a bare page appending the same tokens to one text node in the same browser,
// and the time to open a conversation of 500 stored messages.
import { createServer, request } from "node:http";
import { createRequire } from "node:module";
import {
  connectCore,
  skipWalkthrough,
  startBrowser,
  startTolvan,
} from "../../ui/e2e/support.mjs";
import {
  FRAME_GOAL_MS,
  percentile,
  startFrames,
  stopFrames,
  withinFrameGoal,
} from "./frames.mjs";

// `make test` runs each bench once on small inputs (TOLVAN_BENCH_SHORT=1), so that
// one that fails fails CI; `make bench` runs it in full.
const SHORT = !!process.env.TOLVAN_BENCH_SHORT;
const { WebSocket, WebSocketServer } = createRequire(
  new URL("../../ui/package.json", import.meta.url),
)("ws");
const TOKENS = SHORT ? 300 : 5000;
const MESSAGES = SHORT ? 40 : 500;
const WORDS =
  "the tide came over the flats and the ferry waited by the grey stones while gulls".split(
    " ",
  );
const token = (i) => (i % 60 === 59 ? ".\n\n" : `${WORDS[i % WORDS.length]} `);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const stored = Array.from({ length: MESSAGES }, (_, i) => ({
  id: `m${i}`,
  group_id: "long",
  role: i % 2 ? "assistant" : "user",
  content:
    i % 2
      ? `Here is a thought about **chapter ${i}**:\n\n${WORDS.join(" ")}.\n\n- one\n- two\n\n| a | b |\n|---|---|\n| ${i} | x |`
      : `What about chapter ${i}? @[Character:Mara]`,
  token_count: null,
  created_at: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
}));
const group = (id, name) => ({
  id,
  name,
  category: "brainstorm",
  system_prompt: "",
  created_at: "",
  updated_at: "",
});

/** The model's side of a turn, over a routed socket: five tokens every 4 ms, then done. */
async function playAnswer(send, messageId) {
  let text = "";
  for (let i = 0; i < TOKENS; i++) {
    text += token(i);
    send({ type: "token", data: token(i) });
    if (i % 5 === 4) await sleep(4);
  }
  send({ type: "done", data: { content: text, message_id: messageId } });
}

/** Answers the chat's commands on the page's socket; everything else goes on to the core. */
function playChat(page, coreUrl, turns) {
  const core = new WebSocket(coreUrl);
  const waiting = [];
  core.on("open", () => waiting.splice(0).forEach((m) => core.send(m)));
  core.on("message", (data, binary) => page.send(data, { binary }));
  core.on("close", () => page.close());
  page.on("close", () => core.close());
  const toCore = (raw) =>
    core.readyState === WebSocket.OPEN ? core.send(raw) : waiting.push(raw);
  const answer = (id, value) =>
    page.send(JSON.stringify({ kind: "result", id, ok: true, value }));
  let made = 0;
  const answers = {
    list_chat_groups: () => [
      group("long", "Long conversation"),
      group("short", "Short"),
    ],
    create_chat_group: () => group(`new${made++}`, "New conversation"),
    update_chat_group: () => null,
    get_chat_messages: ({ groupId }) => (groupId === "long" ? stored : []),
    get_group_feedback: () => [],
    retry_unsent_feedback: () => 0,
    add_chat_message: () => null,
    check_provider_status: () => ({
      connected: true,
      models: ["bench"],
      provider_type: "ollama",
      message: "",
    }),
  };
  page.on("message", async (data) => {
    const raw = String(data);
    const m = JSON.parse(raw);
    if (m.kind === "invoke" && m.cmd === "chat_send_message") {
      const channel = Number(String(m.args.onEvent).split(":")[1]);
      await turns.next((message) =>
        page.send(JSON.stringify({ kind: "channel", channel, message })),
      );
      return answer(m.id, null);
    }
    if (m.kind === "invoke" && answers[m.cmd])
      return answer(m.id, answers[m.cmd](m.args ?? {}));
    toCore(raw);
  });
}

/**
 * The pages' server on loopback: the peer's page and socket, the chat's socket
 * played by `playChat`, and every other request passed to the core's address.
 */
async function startPages(coreAddress, turns, onBare) {
  const core = new URL(coreAddress);
  const server = createServer((req, res) => {
    if (req.url === "/bare") {
      res.writeHead(200, { "content-type": "text/html" });
      return res.end(BARE_PAGE);
    }
    const upstream = request(
      {
        host: core.hostname,
        port: core.port,
        path: req.url,
        method: req.method,
        // The core answers only requests that name its own address.
        headers: {
          ...req.headers,
          host: core.host,
          ...(req.headers.origin ? { origin: core.origin } : {}),
        },
      },
      (reply) => {
        res.writeHead(reply.statusCode, reply.headers);
        reply.pipe(res);
      },
    );
    upstream.on("error", () => res.destroy());
    req.pipe(upstream);
  });
  const sockets = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) =>
    sockets.handleUpgrade(req, socket, head, (ws) => {
      if (req.url.startsWith("/bridge"))
        playChat(ws, `ws://${core.host}${req.url}`, turns);
      else
        onBare((message) =>
          ws.send(JSON.stringify({ kind: "channel", channel: 1, message })),
        );
    }),
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    address: `${origin}${core.pathname}${core.search}`,
    bare: `${origin}/bare`,
    close: () => {
      sockets.clients.forEach((ws) => ws.terminate());
      server.closeAllConnections();
      server.close();
    },
  };
}

// The peer: one text node that each token is appended to, fed by the same
// routed socket in the same message form; each round starts a fresh node.
const BARE_PAGE = `<!doctype html><html><body><div id="out"></div><script>
let text;
window.fresh = () => {
  const out = document.createElement("div");
  out.style.cssText = "width:360px;white-space:pre-wrap";
  text = out.appendChild(document.createTextNode(""));
  document.getElementById("out").replaceWith(Object.assign(out, { id: "out" }));
};
fresh();
const socket = new WebSocket("ws://" + location.host + "/bare-socket");
socket.onmessage = (event) => {
  const { message } = JSON.parse(event.data);
  if (message.type === "token") text.appendData(message.data);
  else document.getElementById("out").dataset.done = message.data.message_id;
};
</script></body></html>`;

// Frames are timed alike on both pages: from just before the first token
// until the frame after the last one shows.

/**
 * Where the page's main thread spent a run. TOLVAN_BENCH_PROFILE=js prints the
 * functions with the most own time (V8's sampling profiler); =trace prints the
 * renderer's main-thread work by kind (Chromium's tracing), and its long tasks.
 */
async function profiled(browser, page, name, run) {
  const mode = process.env.TOLVAN_BENCH_PROFILE;
  if (mode === "trace") {
    await browser.startTracing(page, {
      categories: [
        "devtools.timeline",
        "disabled-by-default-devtools.timeline",
        "v8",
      ],
    });
    const result = await run();
    const { traceEvents } = JSON.parse(String(await browser.stopTracing()));
    const threads = new Map();
    for (const e of traceEvents)
      if (
        e.ph === "M" &&
        e.name === "thread_name" &&
        e.args.name === "CrRendererMain"
      )
        threads.set(`${e.pid}:${e.tid}`, {
          tasks: 0,
          long: 0,
          kinds: new Map(),
        });
    for (const e of traceEvents) {
      const thread = threads.get(`${e.pid}:${e.tid}`);
      if (!thread || e.ph !== "X") continue;
      // Thread time where Chromium gives it: a loaded machine stretches wall time.
      const ms = (e.tdur ?? e.dur ?? 0) / 1000;
      if (e.name === "RunTask") {
        thread.tasks += ms;
        if (ms > 50) thread.long++;
      }
      thread.kinds.set(e.name, (thread.kinds.get(e.name) ?? 0) + ms);
    }
    const busiest = [...threads.values()].sort((a, b) => b.tasks - a.tasks)[0];
    console.log(
      `${name}: main thread busy ${busiest.tasks.toFixed(0)} ms of thread time, ${busiest.long} tasks over 50 ms; by kind (nested kinds overlap):`,
    );
    const kinds = [...busiest.kinds].sort((a, b) => b[1] - a[1]).slice(1, 16);
    for (const [kind, ms] of kinds)
      console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${kind}`);
    return result;
  }
  if (mode !== "js") return run();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  const result = await run();
  const { profile } = await cdp.send("Profiler.stop");
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber, columnNumber } =
      byId.get(id).callFrame;
    const at = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}:${columnNumber + 1}`;
    self.set(at, (self.get(at) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  console.log(`${name}: own time by function`);
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 25);
  for (const [at, ms] of top)
    console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${at}`);
  await cdp.detach();
  return result;
}

const tolvan = await startTolvan();
const browser = await startBrowser();
let pages;
try {
  const core = await connectCore(tolvan.address);
  await skipWalkthrough(core);
  // A provider other than none, so the composer takes input; the bench answers its status check.
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", {
    settings: { ...settings, provider_type: "ollama" },
  });
  core.close();
  const viewport = { width: 1280, height: 900 };
  const page = await browser.newPage({ viewport });
  const turns = {};
  let bareOpened;
  const bareSocket = new Promise((resolve) => (bareOpened = resolve));
  pages = await startPages(tolvan.address, turns, bareOpened);
  await page.goto(pages.address);
  await page.getByRole("button", { name: /^Start a new story/ }).click();
  await page.getByPlaceholder("Project name...").fill("Chat bench");
  await page.getByRole("button", { name: "Create", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Save" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("heading", { name: "Workspace" }).waitFor();
  await page.getByTitle("Open AI Chat").click();
  await page.locator(".chat").waitFor();

  await page.getByTitle("Conversations").click();
  // Timed inside the page, from the click to the first frame painted with the
  // last message in it: Playwright's own round trips and polling steps are
  // not the panel's time.
  await page.evaluate(
    (id) => {
      window.__openMs = new Promise((resolve) => {
        let start = 0;
        const done = () => {
          observer.disconnect();
          requestAnimationFrame(() =>
            setTimeout(() => resolve(performance.now() - start)),
          );
        };
        const observer = new MutationObserver(() => {
          if (start && document.querySelector(`[data-message-id="${id}"]`))
            done();
        });
        document.addEventListener(
          "click",
          () => {
            start = performance.now();
            observer.observe(document.body, { childList: true, subtree: true });
          },
          { capture: true, once: true },
        );
      });
    },
    `m${MESSAGES - 1}`,
  );
  await page.getByRole("button", { name: "Long conversation" }).click();
  await page
    .locator(`[data-message-id="m${MESSAGES - 1}"]`)
    .waitFor({ timeout: 60000 });
  const openMs = Math.round(await page.evaluate(() => window.__openMs));
  const inPage = await page.locator(".chat-message").count();

  // The peer's page, in the same browser with the same viewport.
  const bare = await browser.newPage({ viewport });
  await bare.goto(pages.bare);
  const bareSend = await bareSocket;

  /** One answer streamed into a new conversation of the panel. */
  const chatRound = async (id) => {
    await page.getByTitle("New conversation").click();
    const field = page.getByRole("textbox", { name: "Message" });
    await field.click();
    await field.pressSequentially("Write the next scene");
    const played = new Promise((resolve) => {
      turns.next = async (send) => {
        await startFrames(page);
        const started = Date.now();
        await playAnswer(send, id);
        resolve(Date.now() - started);
      };
    });
    await page.keyboard.press("Enter");
    const ms = await played;
    await page
      .locator(`[data-message-id="${id}"]`)
      .waitFor({ timeout: 120000 });
    return { ms, frames: await stopFrames(page) };
  };
  /** The same answer appended to the peer's text node. */
  const bareRound = async (id) => {
    await bare.evaluate(() => window.fresh());
    await startFrames(bare);
    const started = Date.now();
    await playAnswer(bareSend, id);
    const ms = Date.now() - started;
    await bare.locator(`#out[data-done="${id}"]`).waitFor({ timeout: 120000 });
    return { ms, frames: await stopFrames(bare) };
  };

  // Rounds alternate which side goes first, so neither always runs on a warmer browser.
  const ROUNDS = SHORT ? 1 : 3;
  const chat = [];
  const peer = [];
  for (let r = 0; r < ROUNDS; r++) {
    // The first round of each side is the one profiled, when asked.
    const ours = () =>
      r === 0
        ? profiled(browser, page, "chat panel", () => chatRound(`answer${r}`))
        : chatRound(`answer${r}`);
    const theirs = () =>
      r === 0
        ? profiled(browser, bare, "bare text node", () =>
            bareRound(`answer${r}`),
          )
        : bareRound(`answer${r}`);
    if (r % 2 === 0) {
      chat.push(await ours());
      peer.push(await theirs());
    } else {
      peer.push(await theirs());
      chat.push(await ours());
    }
  }
  await bare.close();

  const frames = chat.flatMap((c) => c.frames);
  const bareFrames = peer.flatMap((c) => c.frames);
  const p95 = percentile(frames, 0.95);
  const bareP95 = percentile(bareFrames, 0.95);
  const max = Math.max(...frames);
  const ratio = p95 / bareP95;
  const GOAL = 1.2;
  const met = (ok) => (ok ? "met" : "NOT met");
  const rounds = (sides) =>
    sides
      .map((s) => `${percentile(s.frames, 0.95).toFixed(1)}/${s.ms}`)
      .join(", ");
  console.log(
    `open a conversation of ${MESSAGES} messages: ${openMs} ms, ${inPage} message elements in the page; target < 300 ms (${met(openMs < 300)})`,
  );
  console.log(
    `${TOKENS} streamed tokens (five every 4 ms) into the chat panel, ${ROUNDS} rounds interleaved with the peer: ${frames.length} frames, p50 ${percentile(frames, 0.5).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, max ${max.toFixed(1)} ms; per round p95 ms/stream ms: ${rounds(chat)}; target p95 <= ${FRAME_GOAL_MS} ms, one frame at 60 Hz (${met(withinFrameGoal(p95))}), none over 50 (${met(max <= 50)})`,
  );
  console.log(
    `peer: a bare text node fed the same tokens by the same kind of socket at the same pace, same viewport: ${bareFrames.length} frames, p95 ${bareP95.toFixed(1)} ms, max ${Math.max(...bareFrames).toFixed(1)} ms; per round: ${rounds(peer)}; p95 ratio chat / bare ${ratio.toFixed(2)}; goal: ratio <= ${GOAL} (${met(ratio <= GOAL)})`,
  );
} finally {
  await browser.close();
  pages?.close();
  await tolvan.stop();
}
