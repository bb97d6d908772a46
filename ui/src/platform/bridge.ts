// Commands, channels and events over one transport. Nothing outside the
// platform folder knows which host carries them.

import type { CommandFailure, IncomingMessage, OutgoingMessage, Transport } from "./messages";

export const CHANNEL_PREFIX = "__CHANNEL__:";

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

  constructor(private readonly transport: Transport) {
    transport.onReceive((text) => this.receive(text));
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    const channels: number[] = [];
    for (const value of Object.values(args)) {
      if (value instanceof Channel) {
        this.channels.set(value.id, value as Channel<never>);
        channels.push(value.id);
      }
    }
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject, channels });
      this.post({ kind: "invoke", id, cmd, args });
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
        if (message.ok) call.resolve(message.value);
        else call.reject(message.error);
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
