// The desktop host's transport: a WebKit script message handler one way, and a
// function the host calls with each message the other way.

import type { Transport } from "./messages";

type WebKitWindow = {
  webkit?: { messageHandlers?: { tolvan?: { postMessage(text: string): void } } };
  __tolvanReceive?: (text: string) => void;
};

export function hasDesktopHost(target: unknown = globalThis): boolean {
  return Boolean((target as WebKitWindow).webkit?.messageHandlers?.tolvan);
}

export class DesktopTransport implements Transport {
  constructor(private readonly target: WebKitWindow = globalThis as WebKitWindow) {}

  send(text: string): void {
    this.target.webkit?.messageHandlers?.tolvan?.postMessage(text);
  }

  onReceive(handler: (text: string) => void): void {
    this.target.__tolvanReceive = handler;
  }
}
