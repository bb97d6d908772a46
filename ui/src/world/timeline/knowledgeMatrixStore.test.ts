import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { useKnowledgeMatrixStore } from "./knowledgeMatrixStore";
import type { KnowledgeEntry, TimelineEntity } from "./types";
import { makeKnowledgeEntry } from "../../test/worldFixtures";

const pin = (entity_id: string, sort_order: number): TimelineEntity => ({
  timeline_id: "t1",
  entity_type: "character",
  entity_id,
  sort_order,
});
const entry = makeKnowledgeEntry;

let core: ScriptedCore;
let pinned: TimelineEntity[];
let knowledge: KnowledgeEntry[];
const store = useKnowledgeMatrixStore.getState;
// The matrix as one line per part, easy to compare.
const shown = () => ({
  pinned: [...store().pinned].sort((a, b) => a.sort_order - b.sort_order).map((p) => p.entity_id),
  knowledge: store().knowledge.map((k) => `${k.entity_id}:${k.content}`),
});

beforeAll(async () => {
  core = await startScriptedCore();
});
afterAll(() => core.stop());
beforeEach(async () => {
  pinned = [pin("anna", 0), pin("ben", 1)];
  knowledge = [entry("k1", "anna", "Knows the secret")];
  core.script = {
    get_timeline_entities: () => pinned,
    get_knowledge_for_timeline: () => knowledge,
    add_knowledge_entry: ({ entityId, content }) => {
      knowledge = [...knowledge, entry("k2", String(entityId), String(content))];
      return knowledge.at(-1);
    },
    update_knowledge_entry: ({ id, content }) => {
      knowledge = knowledge.map((k) => (k.id === id ? { ...k, content: String(content) } : k));
    },
    delete_knowledge_entry: ({ id }) => {
      knowledge = knowledge.filter((k) => k.id !== id);
    },
    add_timeline_entity: ({ entityId }) => {
      pinned = [...pinned, pin(String(entityId), pinned.length)];
    },
    remove_timeline_entity: ({ entityId }) => {
      pinned = pinned.filter((p) => p.entity_id !== entityId);
    },
    reorder_timeline_entities: ({ entityIds }) => {
      pinned = pinned.map((p) => ({ ...p, sort_order: (entityIds as string[]).indexOf(p.entity_id) }));
    },
  };
  store().reset();
  await store().load("p1", "t1");
  core.calls.length = 0;
});

type Shown = ReturnType<typeof shown>;
const before: Shown = { pinned: ["anna", "ben"], knowledge: ["anna:Knows the secret"] };
// Each write: the command it sends, and what the matrix shows at once, which
// is also what the core holds once it stored the write.
const writes: Array<[string, string, () => Promise<void>, Shown]> = [
  [
    "a new cell",
    "add_knowledge_entry",
    () => store().saveCell("p1", { characterId: "ben", eventId: "e1", entryId: null }, "Suspects"),
    { ...before, knowledge: ["anna:Knows the secret", "ben:Suspects"] },
  ],
  [
    "an edited cell",
    "update_knowledge_entry",
    () => store().saveCell("p1", { characterId: "anna", eventId: "e1", entryId: "k1" }, "Forgot"),
    { ...before, knowledge: ["anna:Forgot"] },
  ],
  [
    "an emptied cell",
    "delete_knowledge_entry",
    () => store().saveCell("p1", { characterId: "anna", eventId: "e1", entryId: "k1" }, "  "),
    { ...before, knowledge: [] },
  ],
  [
    "a deleted entry",
    "delete_knowledge_entry",
    () => store().deleteEntry("p1", "k1"),
    { ...before, knowledge: [] },
  ],
  [
    "a pinned character",
    "add_timeline_entity",
    () => store().pinCharacter("p1", "cara"),
    { ...before, pinned: ["anna", "ben", "cara"] },
  ],
  [
    "an unpinned character",
    "remove_timeline_entity",
    () => store().unpinCharacter("p1", "anna"),
    { ...before, pinned: ["ben"] },
  ],
  [
    "reordered rows",
    "reorder_timeline_entities",
    () => store().reorderCharacters("p1", ["ben", "anna"]),
    { ...before, pinned: ["ben", "anna"] },
  ],
];
const reads = ["get_timeline_entities", "get_knowledge_for_timeline"];

describe("the knowledge matrix store", () => {
  it.each(writes)("shows %s at once and keeps it once stored", async (_, cmd, act, after) => {
    const release = core.hold(cmd);
    const done = act();
    expect(shown()).toEqual(after);
    await release();
    await done;
    expect(shown()).toEqual(after);
    expect(store().knowledge).toEqual(knowledge);
    expect(core.commandsCalled().sort()).toEqual([cmd, ...reads].sort());
  });

  it.each(writes)("after refusing %s shows what the core holds", async (_, cmd, act) => {
    // Another window changed the matrix meanwhile: the re-read shows that.
    core.script[cmd] = () => {
      knowledge = [...knowledge, entry("k9", "ben", "Elsewhere")];
      throw new CommandFailed("Database error: busy");
    };
    await act();
    expect(shown()).toEqual({ ...before, knowledge: ["anna:Knows the secret", "ben:Elsewhere"] });
  });

  it.each(writes)("after refusing %s with the core unreadable puts the matrix back", async (_, cmd, act) => {
    core.script[cmd] = () => {
      core.script.get_knowledge_for_timeline = () => {
        throw new CommandFailed("Database error: gone");
      };
      throw new CommandFailed("Database error: busy");
    };
    await act();
    expect(shown()).toEqual(before);
  });

  it("leaves an empty new cell unwritten", async () => {
    await store().saveCell("p1", { characterId: "ben", eventId: "e1", entryId: null }, " \n");
    expect(core.calls).toEqual([]);
    expect(shown()).toEqual(before);
  });

  it("shows no other timeline's matrix, even when its answer comes late", async () => {
    let answer!: () => void;
    core.script.get_knowledge_for_timeline = ({ timelineId }) =>
      timelineId === "t1"
        ? new Promise((resolve) => (answer = () => resolve([entry("old", "anna", "Old timeline")])))
        : [];
    core.script.get_timeline_entities = ({ timelineId }) => (timelineId === "t1" ? pinned : []);
    const first = store().load("p1", "t1");
    await expect.poll(() => answer).toBeDefined();
    const second = store().load("p1", "t2");
    expect(shown()).toEqual({ pinned: [], knowledge: [] });
    await second;
    answer();
    await first;
    expect(shown()).toEqual({ pinned: [], knowledge: [] });
  });
});
