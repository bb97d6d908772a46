// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountRoot, unmountRoot } from "../test/renderRoot";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { emptyFolderText, FileDialog } from "./FileDialog";

const folders: Record<
  string,
  { parent: string | null; entries: Array<{ name: string; isDirectory: boolean }> }
> = {
  "/home/ann": {
    parent: "/home",
    entries: [
      { name: "notes.txt", isDirectory: false },
      { name: "Moor.tolvan", isDirectory: false },
      { name: "Books", isDirectory: true },
      { name: ".cache", isDirectory: true },
    ],
  },
  "/home/ann/Books": { parent: "/home/ann", entries: [{ name: "Fen.TOLVAN", isDirectory: false }] },
};

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;
let answer: string | null | undefined;

beforeEach(async () => {
  core = await startScriptedCore({
    "plugin:fs|read_dir": ({ path }) => {
      const at = (path as string | null) ?? "/home/ann";
      return { path: at, ...folders[at]! };
    },
  });
  ({ host, root } = mountRoot());
  answer = undefined;
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const filter = [{ name: "Tolvan Project", extensions: ["tolvan"] }];
// Folders are marked "/" here, as the dialog marks them with their own icon.
const names = () =>
  [...host.querySelectorAll(".file-dialog__entry")].map(
    (e) => `${e.textContent?.trim()}${e.classList.contains("file-dialog__entry--folder") ? "/" : ""}`,
  );
const entry = (name: string) =>
  [...host.querySelectorAll<HTMLElement>(".file-dialog__entry")].find((e) => e.textContent?.includes(name))!;
const button = (label: string) =>
  [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label)!;

async function show(mode: "open" | "save", defaultPath?: string) {
  await act(async () =>
    root.render(
      createElement(FileDialog, { mode, filters: filter, defaultPath, onDone: (p) => (answer = p) }),
    ),
  );
  await expect.poll(() => host.querySelectorAll(".file-dialog__entry").length).toBeGreaterThan(0);
}

describe("FileDialog", () => {
  it("lists folders first and only the files of the filter, starting at home", async () => {
    await show("open");
    expect(core.argsOf("plugin:fs|read_dir")).toEqual([{ path: null }]);
    expect(names()).toEqual(["Books/", "Moor.tolvan"]);
  });

  it("opens a file chosen in a sub-folder", async () => {
    await show("open");
    await act(async () => entry("Books").click());
    await expect.poll(names).toEqual(["Fen.TOLVAN"]);
    await act(async () => entry("Fen").click());
    await act(async () => button("Open").click());
    expect(answer).toBe("/home/ann/Books/Fen.TOLVAN");
  });

  it("saves under the proposed name with the extension, and asks before replacing", async () => {
    await show("save", "Moor");
    await act(async () => button("Save").click());
    // "Moor" gets the extension, names an existing file, and so needs a second Save.
    expect(answer).toBeUndefined();
    expect(host.textContent).toContain("A file with this name already exists.");
    await act(async () => button("Save").click());
    expect(answer).toBe("/home/ann/Moor.tolvan");
  });

  it("keeps a Save pressed before the folder is listed, and carries it out once it is", async () => {
    const release = core.hold("plugin:fs|read_dir");
    await act(async () =>
      root.render(
        createElement(FileDialog, {
          mode: "save",
          filters: filter,
          defaultPath: "/home/ann/Dawn Crossing.tolvan",
          onDone: (p) => (answer = p),
        }),
      ),
    );
    await act(async () => button("Save").click());
    expect(answer).toBeUndefined();
    await act(release);
    await expect.poll(() => answer).toBe("/home/ann/Dawn Crossing.tolvan");
  });

  it("answers null when cancelled", async () => {
    await show("save", "/home/ann/New.tolvan");
    await act(async () => button("Cancel").click());
    expect(answer).toBeNull();
  });

  it("names the kind of file it looks for in a folder that holds only other kinds", async () => {
    await act(async () =>
      root.render(
        createElement(FileDialog, {
          mode: "save",
          filters: [{ name: "PDF Document", extensions: ["pdf"] }],
          defaultPath: "/home/ann/Books/Fen.pdf",
          onDone: () => {},
        }),
      ),
    );
    await expect.poll(() => host.querySelector(".file-dialog__empty")?.textContent).toBe("No PDF files here");
  });
});

describe("the text of an empty list", () => {
  it.each([
    [[{ name: "PDF Document", extensions: ["pdf"] }], 2, "No PDF files here"],
    [[{ name: "Tolvan Project", extensions: ["tolvan"] }], 1, "No Tolvan Project files here"],
    [
      [
        { name: "Markdown", extensions: ["md"] },
        { name: "EPUB", extensions: ["epub"] },
      ],
      1,
      "No Markdown or EPUB files here",
    ],
    [[{ name: "PDF Document", extensions: ["pdf"] }], 0, "This folder is empty."],
    [[], 3, "This folder is empty."],
  ])("%o with %i other files", (filters, hidden, text) =>
    expect(emptyFolderText(filters, hidden)).toBe(text),
  );
});
