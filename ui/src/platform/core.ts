// The bridge of this window, made once with the transport of its host.
import { Bridge } from "./bridge";
import { DesktopTransport, hasDesktopHost } from "./desktopTransport";
import { WebSocketTransport, bridgeUrl } from "./websocketTransport";

import type { Transport } from "./messages";

let bridge: Bridge | undefined;

/** Puts this window on another transport, such as a scripted core on loopback. */
export function connectTransport(transport: Transport): void {
  bridge = new Bridge(transport);
}

function current(): Bridge {
  bridge ??= new Bridge(
    hasDesktopHost() ? new DesktopTransport() : new WebSocketTransport(bridgeUrl(window.location)),
  );
  return bridge;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke<T>(cmd, args);
}

export function listen<T>(event: string, handler: (event: { event: string; payload: T }) => void) {
  return current().listen<T>(event, handler);
}

/** Whether the core can still be reached, and a call when that ends. */
export function isConnected(): boolean {
  return current().connected;
}

export function onDisconnect(handler: () => void): () => void {
  return current().onDisconnect(handler);
}

export function emit(event: string, payload: unknown = null, target: string | null = null): void {
  current().emit(event, payload, target);
}
