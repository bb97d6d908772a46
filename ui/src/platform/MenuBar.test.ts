// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountRoot, remountRoot, unmountRoot } from "../test/renderRoot";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { MenuBar } from "./MenuBar";
import { type Menu, useMenuModel } from "./menu";

const model: Menu[] = [
  { title: "Tolvan", items: [{ label: "Quit", enabled: true, kind: "predefined" }] },
  {
    title: "File",
    items: [
      { id: "file-open", label: "Open…", accelerator: "CmdOrCtrl+O", enabled: true, kind: "item" },
      { label: "", enabled: true, kind: "separator" },
      { id: "file-save", label: "Save", accelerator: "CmdOrCtrl+S", enabled: false, kind: "item" },
      { id: "file-new-window", label: "New Window", enabled: true, kind: "item" },
    ],
  },
  {
    title: "Help",
    items: [
      { id: "help-setup-wizard", label: "Start Setup Wizard…", enabled: true, kind: "item" },
      { id: "help-replay-walkthrough", label: "Replay Walkthrough", enabled: true, kind: "item" },
    ],
  },
];

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;

beforeEach(async () => {
  core = await startScriptedCore({ "plugin:menu|model": () => model, "plugin:menu|activate": () => null });
  ({ host, root } = mountRoot());
  await act(async () => root.render(createElement(MenuBar)));
  await expect.poll(() => host.querySelector('[role="menubar"]')).not.toBeNull();
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const click = (el: Element | null) => act(async () => (el as HTMLElement).click());
const menuTitles = () => [...host.querySelectorAll(".menubar__title")].map((b) => b.textContent);

describe("MenuBar", () => {
  it("draws the menus that have items of the application, with their enabled states", async () => {
    expect(menuTitles()).toEqual(["File", "Help"]);
    await click(host.querySelector(".menubar__title"));
    const items = [...host.querySelectorAll<HTMLButtonElement>(".menubar__item")];
    expect(items.map((i) => [i.dataset.menuId, i.disabled])).toEqual([
      ["file-open", false],
      ["file-save", true],
      ["file-new-window", false],
    ]);
    expect(host.querySelectorAll('[role="separator"]')).toHaveLength(1);
  });

  it("sends the id of a chosen item, and nothing for a greyed one", async () => {
    await click(host.querySelector(".menubar__title"));
    await click(host.querySelector('[data-menu-id="file-save"]'));
    // A greyed item does nothing, and its menu stays open.
    await click(host.querySelector('[data-menu-id="file-open"]'));
    expect(host.querySelector('[role="menu"]')).toBeNull();
    await expect.poll(() => core.argsOf("plugin:menu|activate")).toEqual([{ id: "file-open" }]);
  });

  it("answers an accelerator of an enabled item", async () => {
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "o", ctrlKey: true }));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true }));
    });
    await expect.poll(() => core.argsOf("plugin:menu|activate")).toEqual([{ id: "file-open" }]);
  });

  it("keeps the keys pressed before the menu arrived: its own are answered, the page's passed on", async () => {
    const release = core.hold("plugin:menu|model");
    root = remountRoot({ host, root });
    await act(async () => root.render(createElement(MenuBar)));
    const page: string[] = [];
    const onPage = (e: KeyboardEvent) => page.push(`${e.ctrlKey ? "Ctrl+" : ""}${e.key}`);
    document.addEventListener("keydown", onPage);
    try {
      for (const key of ["o", "f"])
        document.body.dispatchEvent(
          new KeyboardEvent("keydown", { key, ctrlKey: true, bubbles: true, cancelable: true }),
        );
      expect(page).toEqual([]);
      await act(async () => {
        await release();
        await expect.poll(() => useMenuModel.getState().menus).not.toBeNull();
      });
      await expect.poll(() => core.argsOf("plugin:menu|activate")).toEqual([{ id: "file-open" }]);
      await expect.poll(() => page).toEqual(["Ctrl+f"]);
    } finally {
      document.removeEventListener("keydown", onPage);
    }
  });

  // From a title, the arrows open its menu and walk its enabled items, or move
  // to the next menu; Escape closes the menu and leaves the focus on its title.
  it.each([
    { keys: ["ArrowDown"], focus: "Open…" },
    { keys: ["ArrowUp"], focus: "New Window" },
    { keys: ["ArrowDown", "ArrowDown"], focus: "New Window" },
    { keys: ["ArrowDown", "ArrowDown", "ArrowDown"], focus: "Open…" },
    { keys: ["ArrowDown", "End", "ArrowUp"], focus: "Open…" },
    { keys: ["ArrowRight"], focus: "Help" },
    { keys: ["ArrowDown", "ArrowRight"], focus: "Start Setup Wizard…" },
    { keys: ["ArrowDown", "ArrowLeft", "ArrowDown"], focus: "Replay Walkthrough" },
    { keys: ["ArrowDown", "Escape"], focus: "File" },
    { keys: ["ArrowDown", "ArrowRight", "Escape"], focus: "Help" },
  ])("moves the focus with $keys", async ({ keys, focus }) => {
    host.querySelector<HTMLElement>(".menubar__title")!.focus();
    for (const key of keys)
      await act(async () => {
        document.activeElement!.dispatchEvent(
          new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }),
        );
      });
    await expect
      .poll(
        () =>
          document.activeElement?.querySelector("span")?.textContent ?? document.activeElement?.textContent,
      )
      .toBe(focus);
    expect(host.querySelector('[role="menu"]') !== null).toBe(keys.at(-1) !== "Escape" && focus !== "Help");
  });

  it("gives the focus back to the title when Escape closes a menu the pointer opened", async () => {
    await click(host.querySelectorAll(".menubar__title")[1]!);
    // Tab reaches the items of the open menu, as it does in the page.
    host.querySelector<HTMLElement>('[data-menu-id="help-replay-walkthrough"]')!.focus();
    await act(async () => {
      document.activeElement!.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }),
      );
    });
    expect(host.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement?.textContent).toBe("Help");
  });
});
