// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useProjectStore } from "../../store/projectStore";
import { findButton, mountRoot, unmountRoot } from "../../test/renderRoot";
import { type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { NotesPage } from "./NotesPage";
import { useNotesStore } from "./notesStore";

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  localStorage.clear();
  useNotesStore.getState().reset();
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const note = (title: string, sort_order: number) => ({
  id: `n-${title}`,
  title,
  content: "",
  tags: "",
  sort_order,
  pinned: false,
  created_at: "",
  updated_at: "",
});

describe("book notes page", () => {
  it("keeps the focus in the list when a note is deleted from its ✕", async () => {
    let notes = [note("Bog lore", 0), note("Heron motif", 1), note("Weather", 2)];
    core = await startScriptedCore({
      get_all_book_notes: () => notes,
      delete_book_note: ({ id }) => {
        notes = notes.filter((n) => n.id !== id);
        return null;
      },
    });
    await act(async () => root.render(createElement(NotesPage)));
    await expect.poll(() => host.querySelectorAll("li").length).toBe(3);
    const cross = host.querySelector<HTMLButtonElement>('[data-entry-id="n-Heron motif"] [title="Delete"]')!;
    cross.focus();
    await act(async () => cross.click());
    await act(async () => findButton(host, "Delete")!.click());
    await expect.poll(() => host.querySelectorAll("li").length).toBe(2);
    await expect.poll(() => document.activeElement?.textContent).toBe("Weather");
  });
});
