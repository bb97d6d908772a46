// Runs the official provider clients (openai, @anthropic-ai/sdk, ollama)
// against the scripted provider server, whole and streamed, so that the
// server's replies are known to be what those clients accept.
// Usage: node clients_check.mjs <path to scripted_ai_server>

import { spawn } from "node:child_process";
import { once } from "node:events";
import assert from "node:assert/strict";
import { createInterface } from "node:readline";
import OpenAI from "openai";
import Anthropic from "@anthropic-ai/sdk";
import { Ollama } from "ollama";

const serverPath = process.argv[2];
if (!serverPath) {
  console.error("usage: node clients_check.mjs <scripted_ai_server>");
  process.exit(2);
}

const server = spawn(serverPath, [], { stdio: ["pipe", "pipe", "inherit"] });
const lines = createInterface({ input: server.stdout });
const [first] = await once(lines, "line");
const port = Number(first.replace("PORT ", ""));
const base = `http://127.0.0.1:${port}`;

async function script(routes) {
  await fetch(`${base}/__scripted/reset`, { method: "POST", body: "{}" });
  const res = await fetch(`${base}/__scripted/script`, { method: "POST", body: JSON.stringify({ routes }) });
  assert.equal(res.status, 200);
}

async function requests() {
  return (await fetch(`${base}/__scripted/requests`)).json();
}

const checks = [];
const check = (name, fn) => checks.push([name, fn]);
const tools = [{ id: "call_1", name: "get_character", arguments: { name: "Mara" } }];

check("openai whole answer with a tool call", async () => {
  await script([{ path: "/v1/chat/completions", replies: [{ generate: "openai_chat", content: "", tool_calls: tools }] }]);
  const client = new OpenAI({ apiKey: "sk-test", baseURL: `${base}/v1`, maxRetries: 0 });
  const res = await client.chat.completions.create({ model: "gpt-4o", messages: [{ role: "user", content: "Hi" }] });
  const call = res.choices[0].message.tool_calls[0];
  assert.equal(call.function.name, "get_character");
  assert.deepEqual(JSON.parse(call.function.arguments), { name: "Mara" });
  assert.equal(res.usage.total_tokens, 29);
  const [seen] = await requests();
  assert.equal(seen.headers.authorization, "Bearer sk-test");
});

check("openai streamed answer", async () => {
  await script([{ path: "/v1/chat/completions", replies: [{ generate: "openai_chat_stream", tokens: ["Hel", "lo", " —"] }] }]);
  const client = new OpenAI({ apiKey: "sk-test", baseURL: `${base}/v1`, maxRetries: 0 });
  const stream = await client.chat.completions.create({ model: "gpt-4o", stream: true, messages: [{ role: "user", content: "Hi" }] });
  let text = "";
  let finish = null;
  for await (const chunk of stream) {
    text += chunk.choices[0]?.delta?.content ?? "";
    finish = chunk.choices[0]?.finish_reason ?? finish;
  }
  assert.equal(text, "Hello —");
  assert.equal(finish, "stop");
});

check("openai error, models and embeddings", async () => {
  await script([
    { path: "/v1/chat/completions", replies: [{ generate: "openai_error", status: 500, message: "boom" }] },
    { method: "GET", path: "/v1/models", replies: [{ generate: "openai_models", ids: ["gpt-4o", "whisper-1"] }] },
    { path: "/v1/embeddings", replies: [{ generate: "openai_embeddings", vectors: [[0.5, -1]] }] },
  ]);
  const client = new OpenAI({ apiKey: "sk-test", baseURL: `${base}/v1`, maxRetries: 0 });
  await assert.rejects(
    client.chat.completions.create({ model: "gpt-4o", messages: [{ role: "user", content: "Hi" }] }),
    (e) => e.status === 500 && e.message.includes("boom"),
  );
  const models = [];
  for await (const m of client.models.list()) models.push(m.id);
  assert.deepEqual(models, ["gpt-4o", "whisper-1"]);
  const emb = await client.embeddings.create({ model: "text-embedding-3-small", input: ["a"], encoding_format: "float" });
  assert.deepEqual(emb.data[0].embedding, [0.5, -1]);
});

check("anthropic whole answer", async () => {
  await script([{ path: "/v1/messages", replies: [{ generate: "anthropic_message", content: "Hello", tool_calls: tools }] }]);
  const client = new Anthropic({ apiKey: "sk-ant", baseURL: base, maxRetries: 0 });
  const msg = await client.messages.create({ model: "claude", max_tokens: 100, messages: [{ role: "user", content: "Hi" }] });
  assert.equal(msg.content[0].text, "Hello");
  assert.equal(msg.content[1].type, "tool_use");
  assert.deepEqual(msg.content[1].input, { name: "Mara" });
  const [seen] = await requests();
  assert.equal(seen.headers["x-api-key"], "sk-ant");
});

check("anthropic streamed answer with thinking", async () => {
  await script([
    { path: "/v1/messages", replies: [{ generate: "anthropic_stream", tokens: ["Hel", "lo"], thinking: ["Let me ", "think"] }] },
  ]);
  const client = new Anthropic({ apiKey: "sk-ant", baseURL: base, maxRetries: 0 });
  const stream = client.messages.stream({ model: "claude", max_tokens: 100, messages: [{ role: "user", content: "Hi" }] });
  const final = await stream.finalMessage();
  assert.equal(final.content[0].type, "thinking");
  assert.equal(final.content[0].thinking, "Let me think");
  assert.equal(final.content[1].text, "Hello");
  assert.equal(final.stop_reason, "end_turn");
  assert.equal(final.usage.output_tokens, 15);
});

check("anthropic overloaded error", async () => {
  await script([{ path: "/v1/messages", replies: [{ generate: "anthropic_error", status: 529, message: "Overloaded" }] }]);
  const client = new Anthropic({ apiKey: "sk-ant", baseURL: base, maxRetries: 0 });
  await assert.rejects(
    client.messages.create({ model: "claude", max_tokens: 10, messages: [{ role: "user", content: "Hi" }] }),
    (e) => e.status === 529 && e.message.includes("Overloaded"),
  );
});

check("ollama whole, streamed and embeddings", async () => {
  await script([
    { path: "/api/chat", replies: [{ generate: "ollama_chat", content: "Hi there", tool_calls: tools }, { generate: "ollama_chat_stream", tokens: ["Hel", "lo"] }] },
    { path: "/api/embed", replies: [{ generate: "ollama_embed", vectors: [[1, 0.5]] }] },
  ]);
  const client = new Ollama({ host: base });
  const whole = await client.chat({ model: "gemma3:12b", messages: [{ role: "user", content: "Hi" }] });
  assert.equal(whole.message.content, "Hi there");
  assert.deepEqual(whole.message.tool_calls[0].function.arguments, { name: "Mara" });
  assert.equal(whole.done, true);
  const stream = await client.chat({ model: "gemma3:12b", stream: true, messages: [{ role: "user", content: "Hi" }] });
  let text = "";
  let done = false;
  for await (const part of stream) {
    text += part.message.content;
    done = part.done;
  }
  assert.equal(text, "Hello");
  assert.equal(done, true);
  const emb = await client.embed({ model: "nomic-embed-text", input: ["a"] });
  assert.deepEqual(emb.embeddings, [[1, 0.5]]);
});

let failed = 0;
for (const [name, fn] of checks) {
  try {
    await fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}: ${e.stack ?? e}`);
  }
}
server.stdin.end();
await once(server, "exit");
process.exit(failed ? 1 : 0);
