// The browser host's transport: one WebSocket per window at /bridge.

import type { Transport } from "./messages";

type SocketLike = {
  readyState: number;
  send(data: string): void;
  addEventListener(type: "open" | "message" | "close", listener: (event: { data?: unknown }) => void): void;
};
export type SocketFactory = (url: string) => SocketLike;

const OPEN = 1;

export class WebSocketTransport implements Transport {
  private readonly socket: SocketLike;
  private readonly queue: string[] = [];
  private handler: (text: string) => void = () => {};
  private closeHandler: () => void = () => {};
  private closed = false;

  constructor(url: string, factory: SocketFactory = (u) => new WebSocket(u)) {
    this.socket = factory(url);
    this.socket.addEventListener("open", () => {
      for (const text of this.queue.splice(0)) this.socket.send(text);
    });
    this.socket.addEventListener("message", (event) => {
      this.handler(typeof event.data === "string" ? event.data : String(event.data));
    });
    // The core stopped, or another page took this window's label.
    this.socket.addEventListener("close", () => {
      this.closed = true;
      this.queue.length = 0;
      this.closeHandler();
    });
  }

  send(text: string): void {
    if (this.closed) return;
    if (this.socket.readyState === OPEN) this.socket.send(text);
    else this.queue.push(text);
  }

  onClose(handler: () => void): void {
    this.closeHandler = handler;
  }

  onReceive(handler: (text: string) => void): void {
    this.handler = handler;
  }
}

/** The bridge address for a page served by the browser host. */
export function bridgeUrl(location: { protocol: string; host: string; search: string }): string {
  const params = new URLSearchParams(location.search);
  const query = new URLSearchParams({ label: params.get("label") ?? "main" });
  const token = params.get("token");
  if (token) query.set("token", token);
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/bridge?${query.toString()}`;
}
