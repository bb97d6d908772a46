// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { findButton, mountRoot, unmountRoot } from "../test/renderRoot";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { runMenuAction } from "../shell/menuEvents";
import { useNavigationStore } from "../shell/navigationStore";
import { useProjectStore } from "../store/projectStore";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { useCanonStore } from "./canonStore";
import { CharactersPage } from "./CharactersPage";
import type { Character } from "./types";
import { makeCharacter } from "../test/worldFixtures";

const character = (id: string, name: string, role = "supporting") => makeCharacter(id, { name, role });

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;
let cast: Character[];

beforeEach(async () => {
  localStorage.clear();
  useCanonStore.getState().reset();
  useNavigationStore.setState({ currentPage: "characters", pendingNavTarget: null, showSetupWizard: false });
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  cast = [character("c1", "Ada", "protagonist"), character("c2", "Bea")];
  core = await startScriptedCore({
    get_all_characters: () => cast,
    get_project_base_dir: () => "/books/moor",
    get_knowledge_for_entity: () => [],
    get_relationships_for_character: () => [],
    get_timeline_data: () => ({ timelines: [], events: [], event_links: [] }),
    add_character: ({ name, role }) => {
      const made = character(`c${cast.length + 1}`, String(name), String(role));
      cast = [...cast, made];
      return made;
    },
    update_character: (a) => {
      cast = cast.map((c) =>
        c.id === a.id ? { ...c, name: String(a.name), aliases: String(a.aliases) } : c,
      );
    },
  });
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

const button = (label: string) => findButton(host, label);
const entry = (name: string) =>
  [...host.querySelectorAll<HTMLButtonElement>(".entity-entry__main")].find((b) =>
    b.textContent?.startsWith(name),
  )!;
const field = (placeholder: string) =>
  host.querySelector<HTMLInputElement | HTMLTextAreaElement>(`[placeholder="${placeholder}"]`)!;
const inDialog = (label: string) =>
  [...host.querySelectorAll<HTMLButtonElement>(".dialog button")].find((b) => b.textContent === label);
const heading = () => host.querySelector(".entity-form__header h2")?.textContent;
const dialogTitle = () => host.querySelector(".dialog__title")?.textContent ?? null;

async function type(element: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement : HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto.prototype, "value")!.set!.call(element, value);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const key = (element: Element, k: string, extra: KeyboardEventInit = {}) =>
  act(async () => {
    element.dispatchEvent(
      new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra }),
    );
  });
const click = (element: HTMLElement | undefined) => act(async () => element!.click());

async function show(selected?: string) {
  if (selected) localStorage.setItem("entity-selected-characters", selected);
  await act(async () => root.render(createElement(CharactersPage)));
  await expect.poll(() => host.querySelectorAll(".entity-entry").length).toBe(cast.length);
  if (cast.some((c) => c.id === selected)) await expect.poll(heading).toBeDefined();
}

describe("CharactersPage", () => {
  it("shows the empty list and the documentation link without characters", async () => {
    cast = [];
    await act(async () => root.render(createElement(CharactersPage)));
    await expect.poll(() => core.commandsCalled()).toContain("get_all_characters");
    expect(host.textContent).toContain("No characters yet");
    expect(button("Learn more in the docs →")).toBeDefined();
  });

  it("groups by role in role order and restores the remembered selection", async () => {
    await show("c2");
    expect([...host.querySelectorAll(".entity-page__group-title")].map((h) => h.textContent)).toEqual([
      "protagonist",
      "supporting",
    ]);
    expect(heading()).toBe("Bea");
    // The relationships sit under the form, before the knowledge entries.
    expect(
      [...host.querySelectorAll("section[aria-label]")].map((s) => s.getAttribute("aria-label")),
    ).toEqual(["Relationships", "Timeline Knowledge"]);
    await expect
      .poll(() => core.argsOf("get_relationships_for_character"))
      .toEqual([{ projectId: "p", characterId: "c2" }]);
  });

  it("drops a remembered selection whose character is gone", async () => {
    await show("gone");
    expect(heading()).toBeUndefined();
    expect(host.textContent).toContain("Learn more in the docs");
  });

  it("selects a new character with its name focused and saves edits only on request", async () => {
    await show();
    await click(button("+ New Character"));
    await expect.poll(heading).toBe("New Character");
    expect(core.argsOf("add_character")).toEqual([
      { projectId: "p", name: "New Character", role: "supporting" },
    ]);
    await expect.poll(() => document.activeElement).toBe(field("Character name"));
    expect(button("Save")).toBeUndefined();
    await type(field("Character name"), "Cal");
    expect(heading()).toBe("Cal");
    expect(core.argsOf("update_character")).toHaveLength(0);
    await key(document.body, "s", { ctrlKey: true });
    await expect.poll(() => core.argsOf("update_character")).toHaveLength(1);
    expect(core.argsOf("update_character")[0]).toMatchObject({ id: "c3", name: "Cal", role: "supporting" });
    await expect.poll(() => button("Save")).toBeUndefined();
  });

  it("removes a new character left untouched, whether another is chosen or the page closes", async () => {
    core.script.delete_character = ({ id }) => {
      cast = cast.filter((c) => c.id !== id);
    };
    await show();
    await click(button("+ New Character"));
    await expect.poll(heading).toBe("New Character");
    await click(entry("Ada"));
    await expect.poll(() => core.argsOf("delete_character")).toEqual([{ projectId: "p", id: "c3" }]);
    await expect.poll(() => host.querySelectorAll(".entity-entry").length).toBe(2);

    await click(button("+ New Character"));
    await expect.poll(heading).toBe("New Character");
    await act(async () => root.render(createElement("div")));
    await expect.poll(() => core.argsOf("delete_character")).toHaveLength(2);
    expect(cast.map((c) => c.name)).toEqual(["Ada", "Bea"]);
  });

  it("asks before leaving unsaved edits for another character: Cancel keeps, Discard switches", async () => {
    await show("c1");
    await type(field("Character name"), "Ada Lin");
    await click(entry("Bea"));
    expect(dialogTitle()).toBe("Unsaved Changes");
    await click(inDialog("Cancel"));
    expect(dialogTitle()).toBeNull();
    expect(heading()).toBe("Ada Lin");
    await click(entry("Bea"));
    await click(inDialog("Discard"));
    expect(heading()).toBe("Bea");
    await click(entry("Ada"));
    expect(heading()).toBe("Ada");
    expect(core.argsOf("update_character")).toHaveLength(0);
  });

  // "+ New Character" replaces the form as choosing another entry does: the
  // edits are asked about, never dropped, even those of a character just made.
  it.each([
    { edited: "c1", answer: "Cancel", kept: "Ada Lin", saved: [], added: 0 },
    { edited: "c1", answer: "Discard", kept: "New Character", saved: [], added: 1 },
    { edited: "c1", answer: "Save", kept: "New Character", saved: ["Ada Lin"], added: 1 },
    { edited: "new", answer: "Save", kept: "New Character", saved: ["Marta"], added: 2 },
    { edited: "new", answer: "Cancel", kept: "Marta", saved: [], added: 1 },
  ])(
    "asks before a new character replaces unsaved edits ($edited, $answer)",
    async ({ edited, answer, kept, saved, added }) => {
      core.script.delete_character = ({ id }) => {
        cast = cast.filter((c) => c.id !== id);
      };
      await show(edited === "new" ? undefined : edited);
      if (edited === "new") {
        await click(button("+ New Character"));
        await expect.poll(heading).toBe("New Character");
        await type(field("Character name"), "Marta");
      } else {
        await type(field("Character name"), "Ada Lin");
      }
      await click(button("+ New Character"));
      expect(dialogTitle()).toBe("Unsaved Changes");
      await click(inDialog(answer));
      await expect.poll(dialogTitle).toBeNull();
      await expect.poll(heading).toBe(kept);
      await expect.poll(() => core.argsOf("add_character")).toHaveLength(added);
      expect(core.argsOf("update_character").map((a) => a?.name)).toEqual(saved);
      expect(core.argsOf("delete_character")).toEqual([]);
    },
  );

  it("holds a page switch while dirty and saves before switching", async () => {
    await show("c1");
    await type(field("Character name"), "Ada Lin");
    await act(async () => useNavigationStore.getState().setPage("locations"));
    expect(useNavigationStore.getState().currentPage).toBe("characters");
    expect(dialogTitle()).toBe("Unsaved Changes");
    await click(inDialog("Save"));
    await expect.poll(() => useNavigationStore.getState().currentPage).toBe("locations");
    expect(core.argsOf("update_character")[0]).toMatchObject({ name: "Ada Lin" });
  });

  it("stays on the page with its edits when the save before leaving fails", async () => {
    core.script.update_character = () => {
      throw new CommandFailed("Database error: disk full");
    };
    await show("c1");
    await type(field("Character name"), "Ada Lin");
    await act(async () => useNavigationStore.getState().setPage("locations"));
    await click(inDialog("Save"));
    await expect.poll(dialogTitle).toBeNull();
    expect(useNavigationStore.getState()).toMatchObject({
      currentPage: "characters",
      pendingNavTarget: null,
    });
    expect(heading()).toBe("Ada Lin");
    expect(button("Save")).toBeDefined();
    expect(useCanonStore.getState().error).toBe("Database error: disk full");
  });

  it("adds aliases once, ignores blanks and removes the last with Backspace", async () => {
    await show("c1");
    const box = field("Type an alias and press Enter") as HTMLInputElement;
    for (const alias of ["Ace", "  ", "Ace", "Red"]) {
      await type(box, alias);
      await key(box, "Enter");
    }
    const pills = () => [...host.querySelectorAll(".chip")].map((c) => c.firstChild?.textContent);
    expect(pills()).toEqual(["Ace", "Red"]);
    await key(host.querySelector(".tag-input__field")!, "Backspace");
    expect(pills()).toEqual(["Ace"]);
    await click(button("Save"));
    await expect.poll(() => core.argsOf("update_character")[0]?.aliases).toBe('["Ace"]');
  });

  it("asks before deleting and clears the form of the deleted character", async () => {
    core.script.delete_character = ({ id }) => {
      cast = cast.filter((c) => c.id !== id);
    };
    await show("c1");
    await click(host.querySelector<HTMLButtonElement>('[aria-label="Delete Ada"]')!);
    expect(dialogTitle()).toBe("Delete character?");
    expect(host.textContent).toContain('Are you sure you want to delete "Ada"? This cannot be undone.');
    await click(inDialog("Delete"));
    await expect.poll(() => host.querySelectorAll(".entity-entry").length).toBe(1);
    expect(heading()).toBeUndefined();
  });

  it("keeps only a window of a long cast in the page, and search still reaches every member", async () => {
    cast = Array.from({ length: 2000 }, (_, i) => character(`c${i}`, `Member ${i}`));
    await act(async () => root.render(createElement(CharactersPage)));
    await expect.poll(() => host.querySelector(".entity-page__count")?.textContent).toBe("2000");
    expect(host.querySelectorAll(".entity-entry").length).toBeLessThan(100);
    const search = host.querySelector<HTMLInputElement>('[placeholder="Search characters..."]')!;
    await type(search, "member 1999");
    await expect
      .poll(() => [...host.querySelectorAll(".entity-entry__name")].map((e) => e.textContent))
      .toEqual(["Member 1999"]);
  });

  // The setup wizard, asked for from the Help menu, takes the page's place:
  // a new character and its name are stored first, not removed with the page.
  it.each(["help-setup-wizard", "help-reset-onboarding"])(
    "stores a new character's edits before %s takes the window",
    async (action) => {
      core.script.delete_character = ({ id }) => {
        cast = cast.filter((c) => c.id !== id);
      };
      core.script.update_settings = () => null;
      await show();
      await click(button("+ New Character"));
      await expect.poll(heading).toBe("New Character");
      await type(field("Character name"), "Harbourmaster Quill");
      await act(async () => runMenuAction(action));
      expect(useNavigationStore.getState().showSetupWizard).toBe(true);
      await act(async () => root.render(createElement("div")));
      expect(core.argsOf("update_character")[0]).toMatchObject({ id: "c3", name: "Harbourmaster Quill" });
      expect(core.argsOf("delete_character")).toEqual([]);
      expect(cast.map((c) => c.name)).toContain("Harbourmaster Quill");
    },
  );

  it("stores its edits first when the project is saved from the menu, and only then", async () => {
    await show("c1");
    await useProjectStore.getState().runBeforeSave();
    expect(core.argsOf("update_character")).toHaveLength(0);
    await type(field("Character name"), "Ada Lin");
    await act(async () => useProjectStore.getState().runBeforeSave());
    expect(core.argsOf("update_character")[0]).toMatchObject({ id: "c1", name: "Ada Lin" });
    await expect.poll(() => button("Save")).toBeUndefined();
  });
});
