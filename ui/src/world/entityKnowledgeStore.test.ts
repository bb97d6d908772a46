import { afterAll, beforeAll, beforeEach, expect, it } from "vitest";
import { type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { useEntityKnowledgeStore } from "./entityKnowledgeStore";
import { makeKnowledgeEntry } from "../test/worldFixtures";

const entry = makeKnowledgeEntry;

let core: ScriptedCore;
const store = useEntityKnowledgeStore.getState;
const contents = () => store().entries.map((e) => e.content);

beforeAll(async () => {
  core = await startScriptedCore();
});
afterAll(() => core.stop());
beforeEach(() => {
  store().reset();
  core.script = {
    get_knowledge_for_entity: ({ entityId }) => [
      entry(`k-${entityId}`, String(entityId), `${entityId} knows`),
    ],
    add_knowledge_entry: ({ entityId, content }) => entry("k9", String(entityId), String(content)),
  };
});

it("drops what arrives for an entity no longer shown", async () => {
  const release = core.hold("get_knowledge_for_entity");
  const first = store().load("p", "character", "anna");
  await release();
  // The writer moved on before the first answer came.
  core.script.get_knowledge_for_entity = ({ entityId }) => [
    entry("k2", String(entityId), `${entityId} knows`),
  ];
  await Promise.all([first, store().load("p", "character", "ben")]);
  expect(contents()).toEqual(["ben knows"]);
});

it("adds to the entity it was asked for, not to one shown since", async () => {
  await store().load("p", "character", "anna");
  const release = core.hold("add_knowledge_entry");
  const adding = store().add("e1", "Saw the letter");
  await release();
  await store().load("p", "character", "ben");
  expect(await adding).toBe(true);
  expect(core.argsOf("add_knowledge_entry")[0]).toMatchObject({
    entityId: "anna",
    content: "Saw the letter",
  });
  expect(contents()).toEqual(["ben knows"]);
});
