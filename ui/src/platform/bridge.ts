// Commands, channels and events over one transport. Nothing outside the
// platform folder knows which host carries them.

import { decodeBase64, encodeBase64 } from "./bytes";
import type { CommandFailure, IncomingMessage, InvokeMessage, OutgoingMessage, Transport } from "./messages";

export const CHANNEL_PREFIX = "__CHANNEL__:";

/** The failure of every call made while, or pending when, the core became unreachable. */
export const DISCONNECTED = "Tolvan is no longer connected to this window.";

type Pending = {
  resolve: (value: unknown) => void;
  reject: (failure: CommandFailure) => void;
  channels: number[];
};
type Listener = (event: { event: string; payload: unknown }) => void;
export type UnlistenFn = () => void;

let nextChannelId = 1;

/** An ordered message stream from a long-running command; pass it as an argument. */
export class Channel<T = unknown> {
  readonly id = nextChannelId++;
  onmessage: (message: T) => void = () => {};

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

export class Bridge {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly channels = new Map<number, Channel<never>>();
  private readonly listeners = new Map<string, Set<Listener>>();
  private disconnected = false;
  private readonly disconnectHandlers = new Set<() => void>();

  constructor(private readonly transport: Transport) {
    transport.onReceive((text) => this.receive(text));
    transport.onClose?.(() => this.disconnect());
  }

  get connected(): boolean {
    return !this.disconnected;
  }

  /** Called once when the core can no longer be reached. */
  onDisconnect(handler: () => void): UnlistenFn {
    this.disconnectHandlers.add(handler);
    return () => {
      this.disconnectHandlers.delete(handler);
    };
  }

  private disconnect(): void {
    if (this.disconnected) return;
    this.disconnected = true;
    // No answer will come: the callers learn it now instead of waiting for ever.
    for (const call of this.pending.values()) call.reject(DISCONNECTED);
    this.pending.clear();
    this.channels.clear();
    for (const handler of this.disconnectHandlers) handler();
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    if (this.disconnected) return Promise.reject(DISCONNECTED);
    const id = this.nextId++;
    const channels: number[] = [];
    const message: InvokeMessage = { kind: "invoke", id, cmd, args };
    for (const [key, value] of Object.entries(args)) {
      if (value instanceof Channel) {
        this.channels.set(value.id, value as Channel<never>);
        channels.push(value.id);
      } else if (value instanceof Uint8Array) {
        // Bytes go as base64 text, never as an object of numbered members.
        if (message.args === args) message.args = { ...args };
        message.args[key] = encodeBase64(value);
        (message.bytes ??= []).push(key);
      }
    }
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject, channels });
      this.post(message);
    });
  }

  listen<T>(event: string, handler: (event: { event: string; payload: T }) => void): UnlistenFn {
    const set = this.listeners.get(event) ?? new Set<Listener>();
    const listener = handler as Listener;
    set.add(listener);
    this.listeners.set(event, set);
    return () => {
      set.delete(listener);
    };
  }

  /** Sends an event to every window, or to the one window with the target label. */
  emit(event: string, payload: unknown = null, target: string | null = null): void {
    this.post({ kind: "emit", event, payload, target });
  }

  private post(message: OutgoingMessage): void {
    this.transport.send(JSON.stringify(message));
  }

  private resolveBytes(call: Pending, text: string): void {
    let bytes: Uint8Array;
    try {
      bytes = decodeBase64(text);
    } catch {
      call.reject("The core sent bytes that could not be read.");
      return;
    }
    call.resolve(bytes);
  }

  private receive(text: string): void {
    let message: IncomingMessage;
    try {
      message = JSON.parse(text) as IncomingMessage;
    } catch {
      return;
    }
    switch (message.kind) {
      case "result": {
        const call = this.pending.get(message.id);
        if (!call) return;
        this.pending.delete(message.id);
        // Channel messages always arrive before the answer, so the channel is done.
        for (const id of call.channels) this.channels.delete(id);
        if (!message.ok) call.reject(message.error);
        else if ("bytes" in message) this.resolveBytes(call, message.bytes);
        else call.resolve(message.value);
        return;
      }
      case "channel":
        this.channels.get(message.channel)?.onmessage(message.message as never);
        return;
      case "event":
        for (const listener of this.listeners.get(message.event) ?? []) {
          listener({ event: message.event, payload: message.payload });
        }
        return;
    }
  }
}
