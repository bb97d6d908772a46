// A React root in the document for a component test: mounted before a test,
// unmounted and taken out of the document after it.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export type Mounted = { host: HTMLDivElement; root: Root };

export function mountRoot(): Mounted {
  const host = document.createElement("div");
  document.body.append(host);
  return { host, root: createRoot(host) };
}

export function unmountRoot({ host, root }: { host: HTMLElement; root: Root }): void {
  act(() => root.unmount());
  host.remove();
}

/** A fresh root on the same host, for a test that shows a component a second time from nothing. */
export function remountRoot({ host, root }: Mounted): Root {
  act(() => root.unmount());
  return createRoot(host);
}

/** The first button under `host` whose text is `label`. */
export const findButton = (host: HTMLElement, label: string) =>
  [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === label);

/** Lets the page and the core take their turn for a moment. */
export const settle = () =>
  act(async () => {
    await new Promise((r) => setTimeout(r, 30));
  });

/** Lets the core answer until `shown` holds (a busy machine answers late). */
export async function until(shown: () => boolean) {
  for (let waited = 0; !shown() && waited < 5000; waited += 30) await settle();
}
