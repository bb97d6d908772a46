// A core on loopback for the interface's unit tests: it speaks the real bridge
// protocol over a WebSocket, answers each command from a script and records
// every call it received.
import { WebSocket, WebSocketServer } from "ws";
import { connectTransport } from "../platform/core";
import { WebSocketTransport } from "../platform/websocketTransport";

export type Call = { cmd: string; args: Record<string, unknown> | undefined };
/** Sends one message on a channel argument of the call, before its answer. */
export type SendOnChannel = (channel: unknown, message: { type: string; data?: unknown }) => void;
/** Throw a value to make the command fail with it. */
export type Script = Record<string, (args: Record<string, unknown>, send: SendOnChannel) => unknown>;

export class CommandFailed {
  constructor(readonly error: unknown) {}
}

export type ScriptedCore = {
  calls: Call[];
  script: Script;
  commandsCalled: () => string[];
  argsOf: (cmd: string) => Array<Record<string, unknown> | undefined>;
  /**
   * Holds the answers to `cmd` back; the function it returns waits for a call
   * to arrive, then lets the script answer it.
   */
  hold: (cmd: string) => () => Promise<void>;
  stop: () => Promise<void>;
};

export async function startScriptedCore(script: Script = {}): Promise<ScriptedCore> {
  const calls: Call[] = [];
  const server = await new Promise<WebSocketServer>((resolve) => {
    const s: WebSocketServer = new WebSocketServer({ host: "127.0.0.1", port: 0 }, (): void => resolve(s));
  });
  const core: ScriptedCore = {
    calls,
    script,
    commandsCalled: () => calls.map((c) => c.cmd),
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    hold: (cmd) => {
      const answer = core.script[cmd];
      let arrived!: () => void;
      let release!: () => void;
      const called = new Promise<void>((resolve) => (arrived = resolve));
      const released = new Promise<void>((resolve) => (release = resolve));
      core.script[cmd] = async (args, send) => {
        arrived();
        await released;
        return answer(args, send);
      };
      return async () => {
        await called;
        release();
      };
    },
    stop: () =>
      new Promise<void>((done) => {
        for (const client of server.clients) client.terminate();
        server.close(() => done());
      }),
  };
  server.on("connection", (socket) => {
    socket.on("message", async (raw) => {
      const message = JSON.parse(String(raw));
      if (message.kind !== "invoke") return;
      // Byte arguments arrive as base64 text, as the real core reads them.
      for (const key of message.bytes ?? []) {
        message.args[key] = new Uint8Array(Buffer.from(message.args[key], "base64"));
      }
      calls.push({ cmd: message.cmd, args: message.args });
      const reply = (body: object) =>
        socket.send(JSON.stringify({ kind: "result", id: message.id, ...body }));
      const handler = core.script[message.cmd];
      if (!handler) return reply({ ok: false, error: `Command ${message.cmd} not found` });
      const send: SendOnChannel = (channel, sent) =>
        socket.send(
          JSON.stringify({ kind: "channel", channel: Number(String(channel).split(":")[1]), message: sent }),
        );
      try {
        const value = await handler(message.args ?? {}, send);
        if (value instanceof Uint8Array) reply({ ok: true, bytes: Buffer.from(value).toString("base64") });
        else reply({ ok: true, value: value ?? null });
      } catch (failure) {
        reply({ ok: false, error: failure instanceof CommandFailed ? failure.error : String(failure) });
      }
    });
  });
  const { port } = server.address() as { port: number };
  // Open before handing it over, so no test ends while the socket still connects.
  const socket = new WebSocket(`ws://127.0.0.1:${port}/bridge`);
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  connectTransport(new WebSocketTransport("", () => socket as never));
  return core;
}
