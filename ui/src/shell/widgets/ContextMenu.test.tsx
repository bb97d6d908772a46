// @vitest-environment jsdom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountRoot, unmountRoot } from "../../test/renderRoot";
import { ContextMenu } from "./ContextMenu";

let root: Root;
let host: HTMLDivElement;

beforeEach(async () => {
  ({ host, root } = mountRoot());
  const entry = (label: string, disabled = false) => ({ label, action: () => undefined, disabled });
  await act(async () =>
    root.render(
      <ContextMenu
        x={10}
        y={10}
        entries={[entry("Rename"), "divider", entry("Duplicate", true), entry("Export..."), entry("Delete")]}
        onClose={() => undefined}
      />,
    ),
  );
});
afterEach(() => unmountRoot({ host, root }));

describe("the right-click menu", () => {
  // The focus starts on the first entry; the arrows pass over a greyed one and go round.
  it.each([
    { keys: [], focus: "Rename" },
    { keys: ["ArrowDown"], focus: "Export..." },
    { keys: ["ArrowDown", "ArrowDown", "ArrowDown"], focus: "Rename" },
    { keys: ["ArrowUp"], focus: "Delete" },
    { keys: ["End", "ArrowUp"], focus: "Export..." },
    { keys: ["ArrowDown", "Home"], focus: "Rename" },
  ])("moves the focus with $keys", async ({ keys, focus }) => {
    await expect.poll(() => document.activeElement?.textContent).toBe("Rename");
    for (const key of keys)
      await act(async () => {
        document.activeElement!.dispatchEvent(
          new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }),
        );
      });
    expect(document.activeElement?.textContent).toBe(focus);
  });
});
