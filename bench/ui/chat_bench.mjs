// Chat panel timings in Chromium against the real core, with this script
// playing the chat's own commands on the page's bridge socket, so only the
// panel's work is measured:
//   node bench/ui/chat_bench.mjs   (after `make build`; `make bench` runs it)
// Prints the frame times while 5,000 streamed tokens arrive, side by side with
// a bare page appending the same tokens to one text node in the same browser,
// and the time to open a conversation of 500 stored messages.
import {
  connectCore,
  skipWalkthrough,
  startBrowser,
  startTolvan,
} from "../../ui/e2e/support.mjs";

// `make test` runs each bench once on small inputs (TOLVAN_BENCH_SHORT=1), so that
// one that fails fails CI; `make bench` runs it in full.
const SHORT = !!process.env.TOLVAN_BENCH_SHORT;
const TOKENS = SHORT ? 300 : 5000;
const MESSAGES = SHORT ? 40 : 500;
const WORDS =
  "the tide came over the flats and the ferry waited by the grey stones while gulls".split(
    " ",
  );
const token = (i) => (i % 60 === 59 ? ".\n\n" : `${WORDS[i % WORDS.length]} `);

const percentile = (xs, p) =>
  [...xs].sort((a, b) => a - b)[
    Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))
  ];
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

/** Answers the chat's commands; everything else goes to the real core. */
function playChat(ws, turns) {
  const server = ws.connectToServer();
  server.onMessage((m) => ws.send(m));
  const answer = (id, value) =>
    ws.send(JSON.stringify({ kind: "result", id, ok: true, value }));
  const answers = {
    list_chat_groups: () => [
      group("long", "Long conversation"),
      group("short", "Short"),
    ],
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
  ws.onMessage(async (raw) => {
    const m = JSON.parse(String(raw));
    if (m.kind === "invoke" && m.cmd === "chat_send_message") {
      const channel = Number(String(m.args.onEvent).split(":")[1]);
      const send = (type, data) =>
        ws.send(
          JSON.stringify({ kind: "channel", channel, message: { type, data } }),
        );
      turns.started = Date.now();
      let text = "";
      // Five tokens every 4 ms: a fast model, faster than the screen refreshes.
      for (let i = 0; i < TOKENS; i++) {
        text += token(i);
        send("token", token(i));
        if (i % 5 === 4) await sleep(4);
      }
      send("done", { content: text, message_id: "answer" });
      turns.ended = Date.now();
      return answer(m.id, null);
    }
    if (m.kind === "invoke" && answers[m.cmd])
      return answer(m.id, answers[m.cmd](m.args ?? {}));
    server.send(raw);
  });
}

/** Frame durations from now until `stop` is called in the page. */
const recordFrames = (page) =>
  page.evaluate(() => {
    window.__frames = [];
    window.__recording = true;
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      if (window.__recording) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
const stopFrames = (page) =>
  page.evaluate(() => {
    window.__recording = false;
    return window.__frames.slice(1);
  });

const tolvan = await startTolvan();
const browser = await startBrowser();
try {
  const core = await connectCore(tolvan.address);
  await skipWalkthrough(core);
  // A provider other than none, so the composer takes input; the bench answers its status check.
  const settings = await core.invoke("get_settings");
  await core.invoke("update_settings", {
    settings: { ...settings, provider_type: "ollama" },
  });
  core.close();
  const page = await browser.newPage({
    viewport: { width: 1280, height: 900 },
  });
  const turns = {};
  await page.routeWebSocket(/\/bridge/, (ws) => playChat(ws, turns));
  await page.goto(tolvan.address);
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

  await page.getByTitle("Conversations").click();
  await page.getByRole("button", { name: "Short" }).click();
  const field = page.getByRole("textbox", { name: "Message" });
  await field.click();
  await field.pressSequentially("Write the next scene");
  await recordFrames(page);
  await page.keyboard.press("Enter");
  await page.locator('[data-message-id="answer"]').waitFor({ timeout: 120000 });
  const frames = await stopFrames(page);

  // The peer: the same tokens at the same pace appended to one text node.
  const bare = await browser.newPage({
    viewport: { width: 1280, height: 900 },
  });
  await bare.setContent(
    '<!doctype html><html><body><div id="out" style="width:360px;white-space:pre-wrap"></div></body></html>',
  );
  await recordFrames(bare);
  await bare.evaluate(
    async ({ count, words }) => {
      const out = document
        .getElementById("out")
        .appendChild(document.createTextNode(""));
      for (let i = 0; i < count; i++) {
        out.appendData(i % 60 === 59 ? ".\n\n" : `${words[i % words.length]} `);
        if (i % 5 === 4) await new Promise((r) => setTimeout(r, 4));
      }
    },
    { count: TOKENS, words: WORDS },
  );
  const bareFrames = await stopFrames(bare);
  await bare.close();

  const p95 = percentile(frames, 95);
  const bareP95 = percentile(bareFrames, 95);
  console.log(
    `open a conversation of ${MESSAGES} messages: ${openMs} ms, ${inPage} message elements in the page (target < 300 ms)`,
  );
  console.log(
    `${TOKENS} streamed tokens in ${turns.ended - turns.started} ms: ${frames.length} frames, p50 ${percentile(frames, 50).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, max ${Math.max(...frames).toFixed(1)} ms (target p95 < 16, none over 50)`,
  );
  console.log(
    `bare text node, same tokens: p95 ${bareP95.toFixed(1)} ms, max ${Math.max(...bareFrames).toFixed(1)} ms; p95 ratio chat / bare: ${(p95 / bareP95).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await tolvan.stop();
}
