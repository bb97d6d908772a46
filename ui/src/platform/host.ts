// Which host carries this window, and the window's own label.
import { hasDesktopHost } from "./desktopTransport";

export const isDesktop = (): boolean => hasDesktopHost();

type LabelledWindow = { __TOLVAN_LABEL__?: string };

export function windowLabel(): string {
  const fromHost = (globalThis as LabelledWindow).__TOLVAN_LABEL__;
  if (fromHost) return fromHost;
  if (typeof location === "undefined") return "main";
  return new URLSearchParams(location.search).get("label") ?? "main";
}
