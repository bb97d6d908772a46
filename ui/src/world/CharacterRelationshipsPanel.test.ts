// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { findButton, mountRoot, unmountRoot } from "../test/renderRoot";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../store/projectStore";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { useCanonStore } from "./canonStore";
import { CharacterRelationshipsPanel } from "./CharacterRelationshipsPanel";
import type { Character, Relationship } from "./types";

const NAMES: Record<string, string> = { c1: "Ada", c2: "Bea", c3: "Cal", c4: "Dov" };

// A relationship table kept by the scripted core, so each click is seen through what the core holds.
let stored: Relationship[];
const rel = (id: string, a: string, b: string, type: string, bidirectional: boolean, label = "") =>
  ({ id, character_a_id: a, character_b_id: b, type, label, bidirectional, event_id: null }) as Relationship;
const named = (r: Relationship): Relationship => ({
  ...r,
  character_a_name: NAMES[r.character_a_id] ?? null,
  character_b_name: NAMES[r.character_b_id] ?? null,
});

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;

beforeEach(async () => {
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  useCanonStore.setState({
    characters: Object.entries(NAMES).map(([id, name]) => ({ id, name }) as Character),
  });
  stored = [];
  core = await startScriptedCore({
    get_relationships_for_character: ({ characterId }) =>
      stored.filter((r) => r.character_a_id === characterId || r.character_b_id === characterId).map(named),
    add_relationship: (a) => {
      const made = rel(
        `r${stored.length + 1}`,
        String(a.characterAId),
        String(a.characterBId),
        String(a.relType),
        a.bidirectional === null ? true : Boolean(a.bidirectional),
        String(a.label),
      );
      stored = [...stored, made];
      return named(made);
    },
    update_relationship: (a) => {
      stored = stored.map((r) =>
        r.id === a.id
          ? {
              ...r,
              type: String(a.relType),
              label: String(a.label),
              bidirectional: a.bidirectional === null ? r.bidirectional : Boolean(a.bidirectional),
            }
          : r,
      );
    },
    swap_relationship_direction: ({ id }) => {
      stored = stored.map((r) =>
        r.id === id ? { ...r, character_a_id: r.character_b_id, character_b_id: r.character_a_id } : r,
      );
    },
    delete_relationship: ({ id }) => {
      stored = stored.filter((r) => r.id !== id);
    },
  });
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
  vi.restoreAllMocks();
});

const button = (label: string) => findButton(host, label);
const click = (element: HTMLElement | undefined) => act(async () => element!.click());
const select = (label: string) => host.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`)!;
async function type(element: HTMLInputElement | HTMLSelectElement, value: string) {
  const proto = element instanceof HTMLSelectElement ? HTMLSelectElement : HTMLInputElement;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto.prototype, "value")!.set!.call(element, value);
    element.dispatchEvent(
      new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }),
    );
  });
}
const cards = () =>
  [...host.querySelectorAll(".relationship-card:not(.relationship-card--editing)")].map((c) => ({
    who: c.querySelector(".relationship-card__who")?.textContent,
    what: c.querySelector(".relationship-card__what")?.textContent,
    sentence: c.getAttribute("title"),
  }));
const loads = () => core.argsOf("get_relationships_for_character").length;

async function show(characterId = "c1") {
  const before = loads();
  await act(async () => root.render(createElement(CharacterRelationshipsPanel, { characterId })));
  await expect.poll(loads).toBeGreaterThan(before);
  await act(async () => {});
}

describe("CharacterRelationshipsPanel", () => {
  it("reads each relationship from this character's side", async () => {
    stored = [
      rel("r1", "c1", "c2", "friend", true),
      rel("r2", "c1", "c3", "mentor", false, "taught her to sail"),
      rel("r3", "c4", "c1", "custom", false),
    ];
    await show();
    expect(cards()).toEqual([
      { who: "⟷ Bea", what: "friend", sentence: "Ada & Bea are friends" },
      { who: "⟶ Cal", what: "taught her to sail", sentence: "Ada is mentor to Cal" },
      { who: "⟵ Dov", what: "custom", sentence: "Dov → Ada (custom)" },
    ]);
    expect(host.textContent).not.toContain("No relationships yet");
  });

  it("offers only unrelated characters and adds from this one as an ally by default", async () => {
    stored = [rel("r1", "c3", "c1", "rival", true)];
    await show();
    await click(button("+ Add Relationship"));
    const options = () => [...select("Character").options].map((o) => o.textContent);
    expect(options()).toEqual(["Select character...", "Bea", "Dov"]);
    expect(select("Type").value).toBe("ally");
    expect(select("Type").options).toHaveLength(17);
    expect(button("Add")!.disabled).toBe(true);

    await type(select("Character"), "c2");
    await type(host.querySelector<HTMLInputElement>('[placeholder="Label (optional)"]')!, "old friends");
    await click(button("Add"));
    await expect.poll(() => cards().length).toBe(2);
    expect(core.argsOf("add_relationship")).toEqual([
      {
        projectId: "p",
        characterAId: "c1",
        characterBId: "c2",
        relType: "ally",
        label: "old friends",
        bidirectional: null,
      },
    ]);
    expect(cards()[1]).toMatchObject({ who: "⟷ Bea", what: "old friends" });

    // Back to a clean form, with Bea now gone from the choice.
    await click(button("+ Add Relationship"));
    expect(options()).toEqual(["Select character...", "Dov"]);
    expect(select("Type").value).toBe("ally");
  });

  it.each([
    ["this character is a", "c1", "c2", ["⟶ Bea", "⟵ Bea", "⟷ Bea"], { a: "c2", b: "c1" }],
    ["this character is b", "c2", "c1", ["⟶ Bea", "⟵ Bea", "⟷ Bea"], { a: "c2", b: "c1" }],
  ])("cycles a mutual relationship three times when %s", async (_, a, b, steps, end) => {
    stored = [rel("r1", a, b, "sibling", true, "twins")];
    await show();
    await click(button("Edit"));
    const arrow = () => host.querySelector<HTMLButtonElement>('[title="Click to cycle: ⟷ ⟶ ⟵"]')!;
    expect(arrow().textContent).toBe("⟷");
    for (const step of steps) {
      await click(arrow());
      await expect.poll(() => `${arrow().textContent} Bea`).toBe(step);
    }
    expect(stored[0]).toMatchObject({
      character_a_id: end.a,
      character_b_id: end.b,
      bidirectional: true,
      type: "sibling",
      label: "twins",
    });
  });

  it("saves an edit with the chosen type and label, keeping the direction", async () => {
    stored = [rel("r1", "c2", "c1", "employer", false)];
    await show();
    await click(button("Edit"));
    await type(select("Type"), "enemy");
    await type(host.querySelector<HTMLInputElement>('[placeholder="Label"]')!, "sworn");
    await click(button("Save"));
    await expect.poll(cards).toEqual([{ who: "⟵ Bea", what: "sworn", sentence: "Bea — sworn — Ada" }]);
    expect(core.argsOf("update_relationship")).toEqual([
      { projectId: "p", id: "r1", relType: "enemy", label: "sworn", bidirectional: false },
    ]);
  });

  it("asks before deleting and removes the card only on confirmation", async () => {
    stored = [rel("r1", "c1", "c2", "rival", true)];
    await show();
    await click(button("Del"));
    expect(host.querySelector(".dialog__title")?.textContent).toBe("Delete relationship?");
    expect(host.textContent).toContain(
      'Are you sure you want to delete the rival relationship with "Bea"? This cannot be undone.',
    );
    await click(button("Cancel"));
    expect(cards()).toHaveLength(1);
    await click(button("Del"));
    await click(host.querySelector<HTMLButtonElement>(".dialog .button--danger")!);
    await expect.poll(cards).toEqual([]);
    expect(core.argsOf("delete_relationship")).toEqual([{ projectId: "p", id: "r1" }]);
    expect(host.textContent).toContain("No relationships yet. Connect this character to others.");
  });

  // Each pressed control leaves the page as it acts; the focus goes on in what took its place.
  it("keeps the keyboard's focus in the panel through edit, cancel, add, close and delete", async () => {
    stored = [rel("r1", "c1", "c2", "rival", true), rel("r2", "c1", "c3", "mentor", true)];
    await show();
    const press = async (control: HTMLElement | null | undefined) => {
      control!.focus();
      await click(control!);
      await act(async () => {});
    };
    const inCard = (id: string) => `.relationship-card[data-entry-id="${id}"]`;
    const steps: [what: string, control: () => HTMLElement | null | undefined, focused: string][] = [
      [
        "Edit of Bea",
        () => host.querySelector<HTMLElement>(`${inCard("r1")} .link`),
        `${inCard("r1")} button`,
      ],
      ["Cancel", () => button("Cancel"), `${inCard("r1")} .link`],
      ["+ Add Relationship", () => button("+ Add Relationship"), ".relationship-panel__form select"],
    ];
    for (const [what, control, focused] of steps) {
      await press(control());
      expect(document.activeElement, what).toBe(host.querySelector(focused));
    }
    await press(button("Cancel"));
    expect(document.activeElement?.textContent, "closed form").toBe("+ Add Relationship");

    await press(host.querySelector<HTMLElement>(`${inCard("r1")} .link:last-of-type`));
    await click(host.querySelector<HTMLButtonElement>(".dialog .button--danger")!);
    await expect.poll(cards).toHaveLength(1);
    await expect.poll(() => document.activeElement).toBe(host.querySelector(`${inCard("r2")} .link`));
  });

  it("leaves the panel as it was when the core refuses, telling only the console", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    core.script.add_relationship = () => {
      throw new CommandFailed("Relationship already exists");
    };
    core.script.delete_relationship = () => {
      throw new CommandFailed("Database error: disk full");
    };
    stored = [rel("r1", "c1", "c2", "rival", true)];
    await show();
    await click(button("+ Add Relationship"));
    await type(select("Character"), "c3");
    await click(button("Add"));
    // React's own act() notices may land in the same console; only the panel's lines count.
    const failures = () => logged.mock.calls.filter(([text]) => String(text).startsWith("Failed"));
    await expect.poll(() => failures().length).toBe(1);
    expect(failures()[0]).toEqual(["Failed to add relationship:", "Relationship already exists"]);
    expect(select("Character").value).toBe("c3");

    await click(button("Del"));
    await click(host.querySelector<HTMLButtonElement>(".dialog .button--danger")!);
    await expect.poll(() => failures().length).toBe(2);
    expect(failures()[1]).toEqual(["Failed to delete relationship:", "Database error: disk full"]);
    expect(cards()).toHaveLength(1);
  });

  it("loads the relationships of a newly selected character", async () => {
    stored = [rel("r1", "c1", "c2", "rival", true), rel("r2", "c3", "c4", "ally", true)];
    await show("c1");
    await click(button("Edit"));
    await show("c3");
    expect(core.argsOf("get_relationships_for_character").at(-1)).toEqual({
      projectId: "p",
      characterId: "c3",
    });
    await expect.poll(cards).toEqual([{ who: "⟷ Dov", what: "ally", sentence: "Cal & Dov are allies" }]);
  });
});
