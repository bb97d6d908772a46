import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { WebSocket, WebSocketServer } from "ws";
import { Bridge, Channel, DISCONNECTED } from "./bridge";
import { DesktopTransport } from "./desktopTransport";
import { WebSocketTransport, bridgeUrl } from "./websocketTransport";

// A small core on loopback that speaks the bridge protocol: it answers a few
// commands the way the real table does, and can stream on a channel.
function startCore(): Promise<{ server: WebSocketServer; url: string; seen: string[]; messages: unknown[] }> {
  const seen: string[] = [];
  const messages: unknown[] = [];
  return new Promise((resolve) => {
    const server = new WebSocketServer({ host: "127.0.0.1", port: 0 }, () => {
      const address = server.address() as { port: number };
      resolve({ server, url: `ws://127.0.0.1:${address.port}/bridge`, seen, messages });
    });
    server.on("connection", (socket, request) => {
      seen.push(request.url ?? "");
      socket.on("message", (raw) => {
        const message = JSON.parse(String(raw));
        messages.push(message);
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
          case "echo_bytes": {
            // As the core does: the named arguments are base64; a result of bytes goes back in "bytes".
            const data = message.bytes?.includes("data")
              ? Buffer.from(message.args.data, "base64")
              : Buffer.alloc(0);
            return reply({ ok: true, bytes: Buffer.from(data.reverse()).toString("base64") });
          }
          case "bad_bytes":
            return reply({ ok: true, bytes: "not base64!" });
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

  it("sends byte arguments and receives byte results as base64, resolving to a Uint8Array", async () => {
    const everyByte = Uint8Array.from({ length: 256 }, (_, i) => i);
    for (const sent of [new Uint8Array(0), everyByte]) {
      const answer = await bridge.invoke<Uint8Array>("echo_bytes", { data: sent, label: "x" });
      expect(answer).toBeInstanceOf(Uint8Array);
      expect(Array.from(answer)).toEqual(Array.from(sent).reverse());
    }
    expect(core.messages.at(-1)).toEqual({
      kind: "invoke",
      id: 2,
      cmd: "echo_bytes",
      args: { data: Buffer.from(everyByte).toString("base64"), label: "x" },
      bytes: ["data"],
    });
    // The caller's own arguments stay as they were.
    const args = { data: everyByte };
    await bridge.invoke("echo_bytes", args);
    expect(args.data).toBe(everyByte);
    await expect(bridge.invoke("bad_bytes")).rejects.toBe("The core sent bytes that could not be read.");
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

describe("bridge over the desktop host's script messages", () => {
  it("resolves a byte result to a Uint8Array, the empty one and every byte value", async () => {
    const target: {
      webkit: { messageHandlers: { tolvan: { postMessage(text: string): void } } };
      __tolvanReceive?: (text: string) => void;
    } = {
      webkit: {
        messageHandlers: {
          tolvan: {
            postMessage(text) {
              const message = JSON.parse(text);
              const data = Buffer.from(message.args.data, "base64");
              const reply = { kind: "result", id: message.id, ok: true, bytes: data.toString("base64") };
              queueMicrotask(() => target.__tolvanReceive?.(JSON.stringify(reply)));
            },
          },
        },
      },
    };
    const bridge = new Bridge(new DesktopTransport(target));
    for (const sent of [new Uint8Array(0), Uint8Array.from({ length: 256 }, (_, i) => i)]) {
      const answer = await bridge.invoke<Uint8Array>("echo_bytes", { data: sent });
      expect(answer).toBeInstanceOf(Uint8Array);
      expect(Array.from(answer)).toEqual(Array.from(sent));
    }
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
