// The interface's only way to the core. The transport is picked once, at start.

import { Bridge } from "./bridge";
import { DesktopTransport, hasDesktopHost } from "./desktopTransport";
import { WebSocketTransport, bridgeUrl } from "./websocketTransport";

export { Channel } from "./bridge";
export type { UnlistenFn } from "./bridge";
export { isAppError } from "./messages";
export type { AppErrorObject, CommandFailure } from "./messages";

let bridge: Bridge | undefined;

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

export function emit(event: string, payload: unknown = null, target: string | null = null): void {
  current().emit(event, payload, target);
}
