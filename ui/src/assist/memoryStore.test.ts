import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import type { ProjectMemory } from "./assistCommands";
import { useMemoryStore } from "./memoryStore";

const memory = (id: string, content: string, category = "decision"): ProjectMemory => ({
  id,
  category,
  content,
  source_group_id: null,
  created_at: "2026-01-01T00:00:00.000Z",
});

let core: ScriptedCore;
let stored: ProjectMemory[];
const store = useMemoryStore.getState;
const contents = () => store().memories.map((m) => m.content);

beforeAll(async () => {
  core = await startScriptedCore();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterAll(() => core.stop());
beforeEach(async () => {
  stored = [memory("m2", "Two"), memory("m1", "One")];
  core.script = {
    list_project_memories: () => stored,
    add_project_memory: ({ category, content }) => {
      stored = [memory("m3", String(content), String(category)), ...stored];
      return stored[0];
    },
    update_project_memory: ({ id, category, content }) => {
      stored = stored.map((m) => (m.id === id ? memory(m.id, String(content), String(category)) : m));
    },
    delete_project_memory: ({ id }) => {
      stored = stored.filter((m) => m.id !== id);
    },
  };
  store().reset();
  await store().load("p1");
  core.calls.length = 0;
});

// Each write: what it does, what the list shows while the core is still
// answering, and what the core holds after it stored the write.
const writes: Array<[string, string, () => Promise<unknown>, string[], string[]]> = [
  [
    "add",
    "add_project_memory",
    () => store().add("p1", "note", "Three"),
    ["Three", "Two", "One"],
    ["Three", "Two", "One"],
  ],
  [
    "update",
    "update_project_memory",
    () => store().update("p1", "m1", "note", "Uno"),
    ["Two", "Uno"],
    ["Two", "Uno"],
  ],
  ["remove", "delete_project_memory", () => store().remove("p1", "m2"), ["One"], ["One"]],
];

describe("the memory store", () => {
  it.each(writes)("shows a stored %s at once, then the core's list", async (_, cmd, act, shown, after) => {
    const release = core.hold(cmd);
    const done = act();
    expect(contents()).toEqual(shown);
    await release();
    await done;
    expect(contents()).toEqual(after);
    expect(store().memories).toEqual(stored);
    expect(core.commandsCalled()).toEqual([cmd, "list_project_memories"]);
  });

  it.each(writes)("after a refused %s shows what the core holds", async (_, cmd, act) => {
    // Another window changed the list meanwhile: the re-read shows that, not the old list.
    core.script[cmd] = () => {
      stored = [memory("m9", "Elsewhere"), ...stored];
      throw new CommandFailed("Database error: busy");
    };
    const result = await act();
    expect(result === undefined || result === false).toBe(true);
    expect(contents()).toEqual(["Elsewhere", "Two", "One"]);
    expect(core.commandsCalled()).toEqual([cmd, "list_project_memories"]);
  });

  it.each(writes)("after a refused %s and a failed re-read puts the old list back", async (_, cmd, act) => {
    core.script[cmd] = () => {
      core.script.list_project_memories = () => {
        throw new CommandFailed("Database error: gone");
      };
      throw new CommandFailed("Database error: busy");
    };
    await act();
    expect(contents()).toEqual(["Two", "One"]);
  });

  it("drops a list that arrives after another project was opened", async () => {
    let answer!: () => void;
    core.script.list_project_memories = ({ projectId }) =>
      projectId === "p1"
        ? new Promise((resolve) => (answer = () => resolve([memory("old", "Old project")])))
        : [memory("new", "New project")];
    const first = store().load("p1");
    await expect.poll(() => answer).toBeDefined();
    await store().load("p2");
    answer();
    await first;
    expect(contents()).toEqual(["New project"]);
    expect(store().loading).toBe(false);
  });
});
