// @vitest-environment jsdom
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { useProjectStore } from "../store/projectStore";
import type { ProjectInfo } from "../store/types";
import type { ProjectMemory } from "./assistCommands";
import { mountRoot, unmountRoot } from "../test/renderRoot";
import { MemoryTab } from "./MemoryTab";

let core: ScriptedCore;
let root: Root;
let host: HTMLElement;
let stored: ProjectMemory[] = [];

const memory = (i: number): ProjectMemory => ({
  id: `m${i}`,
  category: "decision",
  content: `Fact ${i}`,
  source_group_id: null,
  created_at: `2026-01-01T00:00:${String(i).padStart(2, "0")}.000Z`,
});

beforeAll(async () => {
  core = await startScriptedCore({
    list_project_memories: () => stored,
    add_project_memory: (args) => {
      const added = {
        ...memory(stored.length + 1),
        category: String(args.category),
        content: String(args.content),
      };
      stored = [added, ...stored];
      return added;
    },
  });
  useProjectStore.setState({ activeProject: { project_id: "p1" } as ProjectInfo });
});
afterAll(() => core.stop());
afterEach(() => {
  unmountRoot({ host, root });
  core.calls.length = 0;
});

async function render(count: number) {
  stored = Array.from({ length: count }, (_, i) => memory(count - i));
  ({ host, root } = mountRoot());
  await act(async () => root.render(<MemoryTab />));
  await vi.waitFor(() => expect(host.textContent).toContain(`Memories (${count})`));
}

const button = (label: string) =>
  [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label)!;

describe("the Memory tab", () => {
  it.each([
    [14, null],
    [15, "15/20 memories used. Consider reviewing for outdated entries."],
    [19, "19/20 memories used. Consider reviewing for outdated entries."],
    [20, " Memory limit reached (20/20). Auto-extraction is paused. Remove some memories to resume."],
  ])("with %i memories shows the right notice", async (count, text) => {
    await render(count);
    const notice = host.querySelector(".memory-notice");
    if (text === null) expect(notice).toBeNull();
    else expect(notice?.textContent).toBe(text.startsWith(" ") ? `⚠${text}` : text);
  });

  it("adds a trimmed memory, keeps the category and lets a twenty-first in", async () => {
    await render(20);
    await act(async () => button("+ Add Memory").click());
    const area = host.querySelector("textarea")!;
    const select = host.querySelector("select")!;
    const type = async (value: string) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      await act(async () => {
        setter.call(area, value);
        area.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(select, "constraint");
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await type("   ");
    expect(button("Save Memory").disabled).toBe(true);
    await type("  No magic\nat all  ");
    await act(async () => button("Save Memory").click());
    await vi.waitFor(() => expect(host.textContent).toContain("Memories (21)"));
    // The new memory shows at once; the form closes once the core stored it.
    await vi.waitFor(() => expect(button("+ Add Memory")).toBeDefined());
    expect(core.argsOf("add_project_memory")).toEqual([
      { projectId: "p1", category: "constraint", content: "No magic\nat all", sourceGroupId: null },
    ]);
    expect(host.querySelector(".memory-notice")?.textContent).toContain("(21/20)");
    await act(async () => button("+ Add Memory").click());
    expect(host.querySelector("select")!.value).toBe("constraint");
  });
});
