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

  // "+ New Note" replaces the editor as choosing another note does: its
  // unsaved edits are asked about first, never dropped.
  it.each([
    { answer: "Cancel", shown: "Oil draft", saved: [], added: 0 },
    { answer: "Discard", shown: "New Note", saved: [], added: 1 },
    { answer: "Save", shown: "New Note", saved: ["Oil draft"], added: 1 },
  ])("asks about unsaved edits before a new note ($answer)", async ({ answer, shown, saved, added }) => {
    let notes = [note("Lamp oil", 0)];
    core = await startScriptedCore({
      get_all_book_notes: () => notes,
      add_book_note: ({ title }) => {
        const made = note(String(title), notes.length);
        notes = [...notes, made];
        return made;
      },
      update_book_note: ({ id, title }) => {
        notes = notes.map((n) => (n.id === id ? { ...n, title: String(title) } : n));
        return null;
      },
    });
    localStorage.setItem("entity-selected-booknotes", "n-Lamp oil");
    await act(async () => root.render(createElement(NotesPage)));
    const title = () => host.querySelector<HTMLInputElement>('[placeholder="Note title"]');
    await expect.poll(() => title()?.value).toBe("Lamp oil");
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(title(), "Oil draft");
      title()!.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => findButton(host, "+ New Note")!.click());
    expect(host.querySelector(".dialog__title")?.textContent).toBe("Unsaved Changes");
    await act(async () =>
      host
        .querySelector<HTMLElement>(`.dialog`)!
        .querySelectorAll("button")
        .forEach((b) => b.textContent === answer && b.click()),
    );
    await expect.poll(() => host.querySelector(".dialog")).toBeNull();
    await expect.poll(() => title()?.value).toBe(shown);
    await expect.poll(() => core.argsOf("add_book_note")).toHaveLength(added);
    expect(core.argsOf("update_book_note").map((a) => a?.title)).toEqual(saved);
  });
});
