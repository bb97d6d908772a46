// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { mountRoot, remountRoot, unmountRoot } from "../test/renderRoot";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { aliasLine } from "./entityReference";
import { EntityRefWindow } from "./EntityRefWindow";
import { makeCharacter, makeItem } from "../test/worldFixtures";

const person = (name: string, extra: Record<string, string> = {}) =>
  makeCharacter("c1", { name, role: "foil", description: "## Past\n**Proud**, and\n- quick", ...extra });

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;
let cast: ReturnType<typeof person>[];

beforeEach(async () => {
  cast = [person("Ada", { aliases: '["Addy","The Count"]', featured_image: "assets/entities/c1.png" })];
  core = await startScriptedCore({
    get_project_base_dir: () => "/data/projects/p",
    get_all_characters: () => cast,
    get_knowledge_for_entity: () => [
      {
        id: "k1",
        entity_type: "character",
        entity_id: "c1",
        event_id: "e1",
        event_name: "Ball",
        timeline_id: "t1",
        timeline_name: "Main",
        content: "Saw _the_ letter",
      },
    ],
    get_all_items: () => [makeItem("i1", { name: "Dagger", item_type: "red_herring" })],
    get_timeline_data: () => ({
      timelines: [{ id: "t1", name: "Main", sort_order: 0, branch_from_event_id: null, color: "#60a5fa" }],
      events: [
        { id: "e1", timeline_id: "t1", name: "Ball", description: "", sort_order: 0, is_shared: true },
      ],
      event_links: [],
    }),
  });
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  unmountRoot({ host, root });
  await core.stop();
});

async function open(query: string) {
  window.history.replaceState(null, "", `/?ref=1&${query}`);
  await act(async () => root.render(createElement(EntityRefWindow)));
  await expect.poll(text).not.toBe("Loading...");
}
/** What the window shows of its entity: all of it but the close button. */
function text(): string {
  const shown = host.cloneNode(true) as HTMLElement;
  shown.querySelector(".reference-window__close")?.remove();
  return shown.textContent ?? "";
}

describe("aliasLine", () => {
  it.each([
    ["", null],
    ["[]", null],
    ['["Addy","The Count"]', "aka Addy, The Count"],
    ["Addy; Count", "aka Addy; Count"],
  ])("%j", (aliases, line) => expect(aliasLine(aliases)).toBe(line));
});

describe("EntityRefWindow", () => {
  it("shows a character as plain text with its picture, aliases and knowledge", async () => {
    await open("projectId=p&entityType=character&entityId=c1");
    expect(host.querySelector("h1")?.textContent).toBe("Ada");
    expect(text()).toContain("aka Addy, The Count");
    expect(text()).toContain("Past\nProud, and\n• quick");
    expect(text()).toContain("Main › Ball");
    expect(text()).toContain("Saw the letter");
    // Empty traits keep their title; an empty arc has no section.
    expect(text()).toContain("Traits");
    expect(text()).not.toContain("Arc & Themes");
    expect(host.querySelector("img")?.getAttribute("src")).toBe(
      "/asset/data/projects/p/assets/entities/c1.png",
    );
  });

  it("reads the entity again when the window gains the focus", async () => {
    await open("projectId=p&entityType=character&entityId=c1");
    cast = [person("Ada Lovelace")];
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await expect.poll(() => host.querySelector("h1")?.textContent).toBe("Ada Lovelace");
    cast = [];
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await expect.poll(text).toBe("Entity not found");
    // Once shown, an error stays.
    cast = [person("Back")];
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await new Promise((r) => setTimeout(r, 50));
    expect(text()).toBe("Entity not found");
  });

  it.each([
    ["projectId=p&entityType=character", "Missing parameters"],
    ["projectId=p&entityType=relationship&entityId=r1", "Entity not found"],
  ])("%s shows %s", async (query, shown) => {
    await open(query);
    expect(text()).toBe(shown);
  });

  it("shows a failed command's message", async () => {
    core.script.get_project_base_dir = () => {
      throw new CommandFailed({ type: "io", message: "IO error: gone" });
    };
    await open("projectId=p&entityType=character&entityId=c1");
    expect(text()).toBe("IO error: gone");
  });

  it("shows an item's raw type and an event's timeline and hint", async () => {
    await open("projectId=p&entityType=item&entityId=i1");
    expect(host.querySelector(".category-badge")?.textContent).toBe("red_herring");
    root = remountRoot({ host, root });
    await open("projectId=p&entityType=event&entityId=e1");
    expect(text()).toContain("Shared");
    expect(text()).toContain("Timeline: Main");
    expect(text()).toContain("No description added yet. Edit this event from the workspace sidebar.");
  });
});
