import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { WebSocket, WebSocketServer } from "ws";
import { Bridge, Channel, DISCONNECTED } from "./bridge";
import { WebSocketTransport, bridgeUrl } from "./websocketTransport";

// A small core on loopback that speaks the bridge protocol: it answers a few
// commands the way the real table does, and can stream on a channel.
function startCore(): Promise<{ server: WebSocketServer; url: string; seen: string[] }> {
  const seen: string[] = [];
  return new Promise((resolve) => {
    const server = new WebSocketServer({ host: "127.0.0.1", port: 0 }, () => {
      const address = server.address() as { port: number };
      resolve({ server, url: `ws://127.0.0.1:${address.port}/bridge`, seen });
    });
    server.on("connection", (socket, request) => {
      seen.push(request.url ?? "");
      socket.on("message", (raw) => {
        const message = JSON.parse(String(raw));
        if (message.kind === "emit") {
          for (const client of server.clients)
            client.send(JSON.stringify({ kind: "event", event: message.event, payload: message.payload }));
          return;
        }
        const reply = (body: object) =>
          socket.send(JSON.stringify({ kind: "result", id: message.id, ...body }));
        switch (message.cmd) {
          case "get_app_version":
            return reply({ ok: true, value: "1.0.1" });
          case "fail_object":
            return reply({
              ok: false,
              error: { type: "not_found", message: "Project not found at path: /x" },
            });
          case "fail_text":
            return reply({ ok: false, error: "Command nope not found" });
          case "never_answered":
            return;
          case "stream": {
            const channel = Number(String(message.args.onEvent).split(":")[1]);
            for (let i = 0; i < 3; i++)
              socket.send(JSON.stringify({ kind: "channel", channel, message: { type: "n", data: i } }));
            return reply({ ok: true, value: null });
          }
        }
      });
    });
  });
}

describe("bridge over a WebSocket", () => {
  let core: Awaited<ReturnType<typeof startCore>>;
  let bridge: Bridge;

  beforeEach(async () => {
    core = await startCore();
    bridge = new Bridge(new WebSocketTransport(core.url, (url) => new WebSocket(url) as never));
  });
  afterEach(
    () =>
      new Promise<void>((done) => {
        for (const client of core.server.clients) client.terminate();
        core.server.close(() => done());
      }),
  );

  it("queues calls made before the socket opens and resolves with the value", async () => {
    await expect(bridge.invoke("get_app_version")).resolves.toBe("1.0.1");
  });

  it("rejects with the error object or the plain text as the core sent it", async () => {
    await expect(bridge.invoke("fail_object")).rejects.toEqual({
      type: "not_found",
      message: "Project not found at path: /x",
    });
    await expect(bridge.invoke("fail_text")).rejects.toBe("Command nope not found");
  });

  it("delivers channel messages in order before the answer", async () => {
    const channel = new Channel<{ type: string; data: number }>();
    const got: number[] = [];
    channel.onmessage = (m) => got.push(m.data);
    const answer = bridge.invoke("stream", { onEvent: channel }).then(() => [...got]);
    await expect(answer).resolves.toEqual([0, 1, 2]);
  });

  it("passes emitted events to listeners of that name only, until unlistened", async () => {
    const got: unknown[] = [];
    const stop = bridge.listen<string>("file-open", (e) => got.push(e.payload));
    bridge.listen("other", () => got.push("wrong"));
    bridge.emit("file-open", "a");
    await bridge.invoke("get_app_version");
    stop();
    bridge.emit("file-open", "b");
    await bridge.invoke("get_app_version");
    expect(got).toEqual(["a"]);
  });

  it("fails waiting and later calls once the core is gone, and says so once", async () => {
    let told = 0;
    bridge.onDisconnect(() => told++);
    await bridge.invoke("get_app_version");
    const waiting = bridge.invoke("never_answered");
    await expect.poll(() => core.seen.length).toBe(1);
    for (const client of core.server.clients) client.terminate();
    await expect(waiting).rejects.toBe(DISCONNECTED);
    await expect(bridge.invoke("get_app_version")).rejects.toBe(DISCONNECTED);
    expect(bridge.connected).toBe(false);
    expect(told).toBe(1);
  });
});

describe("bridgeUrl", () => {
  it.each([
    [
      { protocol: "http:", host: "127.0.0.1:9", search: "?token=ab" },
      "ws://127.0.0.1:9/bridge?label=main&token=ab",
    ],
    [
      { protocol: "http:", host: "127.0.0.1:9", search: "?ref=1&label=ref-1" },
      "ws://127.0.0.1:9/bridge?label=ref-1",
    ],
  ])("builds the socket address from %o", (location, expected) => {
    expect(bridgeUrl(location)).toBe(expected);
  });
});
