// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  CommandFailed,
  type ScriptedCore,
  type SendOnChannel,
  startScriptedCore,
} from "../test/scriptedCore";
import { invoke } from "../platform";
import { useProjectStore } from "../store/projectStore";
import { NO_ACTIVE_PROJECT, useImportStore } from "./importStore";
import { relationshipGroups } from "./reviewRules";
import type { ChapterEntry, ReviewCharacter, ReviewRelationship } from "./types";

const character = (name: string, more: Partial<ReviewCharacter> = {}): ReviewCharacter => ({
  name,
  aliases: [],
  role: "supporting",
  description: "",
  personality: "",
  appearance: "",
  mentions: 1,
  accepted: true,
  ...more,
});
const rel = (a: string, b: string, accepted = true, label = ""): ReviewRelationship => ({
  character_a: a,
  character_b: b,
  relationship_type: "friend",
  label,
  description: "",
  changes: [],
  accepted,
});
const ends = (list: ReviewRelationship[]) =>
  list.map((r) => `${r.character_a}|${r.character_b}|${r.accepted}`);

const initialProjects = useProjectStore.getState();
const store = () => useImportStore.getState();
beforeEach(() => {
  useProjectStore.setState(initialProjects, true);
  store().reset();
});

describe("mergeEntityInto", () => {
  type Case = {
    what: string;
    characters: ReviewCharacter[];
    relationships: ReviewRelationship[];
    from: number;
    into: number;
    characters_after: Partial<ReviewCharacter>[];
    relationships_after: string[];
  };
  const tom = character("Tom", { mentions: 3, aliases: ["Tommy"], personality: "restless" });
  const thomas = character("Thomas Hale", { mentions: 5, personality: "  ", description: "A ferryman" });
  const cases: Case[] = [
    {
      what: "a nickname into the full name: aliases, mentions, blank texts and every relationship",
      characters: [tom, thomas, character("Anna")],
      relationships: [rel("Tom", "Anna"), rel("anna", "TOM"), rel("Tom", "Thomas Hale"), rel("Anna", "Ben")],
      from: 0,
      into: 1,
      characters_after: [
        {
          name: "Thomas Hale",
          aliases: ["Tom", "Tommy"],
          mentions: 8,
          personality: "restless",
          description: "A ferryman",
        },
        { name: "Anna" },
      ],
      relationships_after: [
        "Thomas Hale|Anna|true",
        "anna|Thomas Hale|true",
        "Thomas Hale|Thomas Hale|false",
        "Anna|Ben|true",
      ],
    },
    {
      what: "names already known as aliases, in any case, are not added again",
      characters: [
        character("Anne", { aliases: ["ANN"], accepted: false }),
        character("Ann", { aliases: ["anne", "Annie", "annie"], description: "Keeps the inn" }),
      ],
      relationships: [rel("Ann", "Anne"), rel("Anne", "Ben", false)],
      from: 1,
      into: 0,
      characters_after: [
        {
          name: "Anne",
          aliases: ["ANN", "Annie"],
          mentions: 2,
          description: "Keeps the inn",
          accepted: false,
        },
      ],
      relationships_after: ["Anne|Anne|false", "Anne|Ben|false"],
    },
    {
      what: "a blank source name is not made an alias; the target keeps its own texts",
      characters: [character("  ", { description: "other" }), character("Ben", { description: "mine" })],
      relationships: [rel("Ben", "Cy")],
      from: 0,
      into: 1,
      characters_after: [{ name: "Ben", aliases: [], description: "mine", mentions: 2 }],
      relationships_after: ["Ben|Cy|true"],
    },
  ];
  for (const c of cases) {
    it(c.what, () => {
      useImportStore.setState({ characters: c.characters, relationships: c.relationships });
      store().mergeEntityInto("characters", c.from, c.into);
      expect(store().characters).toHaveLength(c.characters_after.length);
      c.characters_after.forEach((want, i) => expect(store().characters[i]).toMatchObject(want));
      expect(ends(store().relationships)).toEqual(c.relationships_after);
    });
  }

  it("leaves everything as it was for the same or a missing index", () => {
    store().setEntities([tom, thomas], [], [], [], [rel("Tom", "Thomas Hale")], []);
    const before = { characters: store().characters, relationships: store().relationships };
    for (const [from, into] of [
      [0, 0],
      [0, 2],
      [-1, 0],
      [1, 7],
    ]) {
      store().mergeEntityInto("characters", from, into);
      expect(store().characters).toBe(before.characters);
      expect(store().relationships).toBe(before.relationships);
    }
  });

  it("merges places, items and events by their own members only", () => {
    store().setEntities(
      [],
      [
        { name: "The Mill", location_type: "", description: "", mentions: 2, accepted: true },
        {
          name: "Old Mill",
          location_type: "building",
          description: "By the weir",
          mentions: 4,
          accepted: true,
        },
      ],
      [],
      [
        { name: "Flood", description: "", chapter_index: 3, accepted: false },
        { name: "The flood", description: "Water rises", chapter_index: 1, accepted: true },
      ],
      [],
      [],
    );
    store().mergeEntityInto("locations", 1, 0);
    expect(store().locations).toEqual([
      {
        name: "The Mill",
        location_type: "building",
        description: "By the weir",
        mentions: 6,
        accepted: true,
      },
    ]);
    store().mergeEntityInto("events", 1, 0);
    expect(store().events).toEqual([
      { name: "Flood", description: "Water rises", chapter_index: 3, accepted: false },
    ]);
  });
});

describe("relationships under review", () => {
  it("keeps only relationships whose two ends are known characters, by name or alias", () => {
    store().setEntities(
      [character("Thomas Hale", { aliases: ["Tom"] }), character("Anna")],
      [],
      [],
      [],
      [rel("tom", "ANNA"), rel("Anna", "Stranger"), rel("Anna", "Thomas Hale")],
      [],
    );
    expect(ends(store().relationships)).toEqual(["tom|ANNA|true", "Anna|Thomas Hale|true"]);
  });

  it("toggleRelationshipByPair flips every relationship between the two, either way round", () => {
    const cases: { pair: [string, string]; after: boolean[] }[] = [
      { pair: ["Anna", "Ben"], after: [false, false, true, true] },
      { pair: ["BEN", "anna"], after: [false, false, true, true] },
      { pair: ["Anna", "Cy"], after: [true, true, false, false] },
      { pair: ["Ben", "Cy"], after: [true, true, false, true] },
    ];
    const characters = ["Anna", "Ben", "Cy"].map((n) => character(n));
    for (const c of cases) {
      store().setEntities(
        characters,
        [],
        [],
        [],
        [rel("Anna", "Ben"), rel("Ben", "Anna"), rel("Anna", "Ben", false), rel("Anna", "Cy")],
        [],
      );
      store().toggleRelationshipByPair(...c.pair);
      expect(
        store().relationships.map((r) => r.accepted),
        c.pair.join("–"),
      ).toEqual(c.after);
    }
  });

  it("groups by the first character, most connections first, ties in order of appearance", () => {
    const groups = relationshipGroups([
      rel("Cy", "Anna", true, "cousin"),
      rel("Anna", "Ben"),
      rel("Ben", "Cy"),
      rel("Anna", "Cy", false),
    ]);
    expect(groups.map((g) => [g.character, g.connections.map((c) => `${c.other}:${c.label}`)])).toEqual([
      ["Anna", ["Ben:friend", "Cy:friend"]],
      ["Cy", ["Anna:cousin"]],
      ["Ben", ["Cy:friend"]],
    ]);
  });
});

describe("the analysis step", () => {
  let core: ScriptedCore;
  // Every extraction the core was asked for: its channel, and how to end it.
  let runs: { send: (m: object) => void; end: (failure?: unknown) => void }[];

  const chapter = (title: string, scenes: string[], excluded = false): ChapterEntry => ({
    title,
    scenes: scenes.map((content) => ({ title: "", content, word_count: 1 })),
    word_count: scenes.length,
    excluded,
    preview: "",
  });
  // One round trip over the bridge: whatever either side sent before has arrived.
  const settle = () => invoke("sync");
  const done = (names: string[]) => ({
    type: "done",
    data: {
      characters: names.map((name) => ({ ...character(name), accepted: undefined })),
      locations: [],
      items: [],
      events: [],
      relationships: [{ character_a: names[0], character_b: names[0], relationship_type: "ally", label: "" }],
    },
  });

  beforeEach(async () => {
    runs = [];
    core = await startScriptedCore({
      extract_entities: (args, send: SendOnChannel) =>
        new Promise((resolve, reject) => {
          runs.push({
            send: (m) => send(args.onEvent, m as never),
            end: (failure) => (failure === undefined ? resolve(null) : reject(new CommandFailed(failure))),
          });
        }),
      sync: () => null,
      cancel_extraction: () => {
        throw new CommandFailed({ type: "invalid", message: "cancel failures are ignored" });
      },
    });
    useImportStore.setState({
      step: "save",
      chapters: [chapter("One", ["a", "b"]), chapter("Skipped", ["x"], true), chapter("Two", ["c"])],
    });
  });
  afterEach(async () => {
    await core.stop();
  });

  it("sends the included chapters and follows progress, a rate limit and the result", async () => {
    store().startAnalysis();
    await settle();
    expect(core.argsOf("extract_entities")[0]?.chapters).toEqual([
      { title: "One", content: "a\n\nb" },
      { title: "Two", content: "c" },
    ]);
    runs[0].send({ type: "progress", data: { chunk: 1, total_chunks: 4 } });
    runs[0].send({ type: "rate_limited", data: { retry_after_secs: 30 } });
    runs[0].send({ type: "rate_limited", data: { retry_after_secs: 12 } });
    await settle();
    expect(store()).toMatchObject({ extractionProgress: { chunk: 1, totalChunks: 4 }, rateLimitSecs: 12 });
    runs[0].send({ type: "progress", data: { chunk: 2, total_chunks: 4 } });
    await settle();
    expect(store().rateLimitSecs).toBeNull();
    runs[0].send(done(["Ada"]));
    runs[0].end();
    await settle();
    expect(store()).toMatchObject({ step: "review", extractionProgress: null, chapterEntities: [] });
    expect(store().characters[0]).toMatchObject({ name: "Ada", accepted: true });
    expect(store().relationships[0]).toMatchObject({ changes: [], accepted: true });
  });

  it("ignores the messages and the failure of a run that was left with Back or Skip", async () => {
    store().startAnalysis();
    await settle();
    store().leaveAnalysis("save");
    expect(store()).toMatchObject({ step: "save", extractionProgress: null });
    runs[0].send({ type: "progress", data: { chunk: 3, total_chunks: 4 } });
    runs[0].send(done(["Late"]));
    runs[0].end({ type: "invalid", message: "too late" });
    await settle();
    expect(store()).toMatchObject({ step: "save", extractionProgress: null, error: null, characters: [] });
    expect(core.commandsCalled()).toContain("cancel_extraction");

    // A new run after Back: only its own messages count.
    store().startAnalysis();
    await settle();
    runs[0].send(done(["Stale"]));
    runs[1].send({ type: "progress", data: { chunk: 1, total_chunks: 2 } });
    await settle();
    expect(store()).toMatchObject({ step: "extracting", extractionProgress: { chunk: 1, totalChunks: 2 } });
    store().leaveAnalysis("done");
    runs[1].send({ type: "error", data: "ignored" });
    await settle();
    expect(store()).toMatchObject({ step: "done", error: null, characters: [] });
    expect(store().finaliseResult).toEqual({
      characters_added: 0,
      locations_added: 0,
      items_added: 0,
      events_added: 0,
      relationships_added: 0,
    });
  });

  it("returns to the save step with the text of an error message or a failed command", async () => {
    const failures: [string, (run: (typeof runs)[number]) => void][] = [
      ["Provider went away", (run) => run.send({ type: "error", data: "Provider went away" })],
      [
        "Invalid project: Settings error: unreadable",
        (run) => run.end({ type: "invalid", message: "Invalid project: Settings error: unreadable" }),
      ],
      ["plain text failure", (run) => run.end("plain text failure")],
    ];
    for (const [text, fail] of failures) {
      useImportStore.setState({ step: "save", error: null });
      store().startAnalysis();
      await settle();
      fail(runs[runs.length - 1]);
      await settle();
      expect(store()).toMatchObject({ step: "save", error: text });
    }
  });
});

describe("finalising the review", () => {
  let core: ScriptedCore;
  afterEach(async () => {
    await core?.stop();
  });

  it("without an active project says so and sends nothing", async () => {
    core = await startScriptedCore({ finalise_import: () => null });
    await store().finalise();
    expect(store().error).toBe(NO_ACTIVE_PROJECT);
    expect(core.commandsCalled()).toEqual([]);
  });

  it("sends the accepted entities in their own shape and the chapter lists unchanged", async () => {
    const result = {
      characters_added: 1,
      locations_added: 0,
      items_added: 0,
      events_added: 0,
      relationships_added: 1,
    };
    core = await startScriptedCore({ finalise_import: () => result });
    useProjectStore.setState({ activeProject: { project_id: "p9" } as never });
    const chapterEntities = [
      { chapter_index: 0, character_names: ["Rejected"], location_names: [], item_names: [] },
    ];
    store().setEntities(
      [character("Kept", { mentions: 4 }), character("Rejected", { accepted: false })],
      [],
      [],
      [{ name: "Storm", description: "d", chapter_index: 2, accepted: true }],
      [{ ...rel("Kept", "Rejected"), description: "not sent" }, rel("Rejected", "Kept", false)],
      chapterEntities,
    );
    await store().finalise();
    const sent = core.argsOf("finalise_import")[0]!;
    expect(sent.projectId).toBe("p9");
    expect(sent.characters).toEqual([
      { name: "Kept", aliases: [], role: "supporting", description: "", personality: "", appearance: "" },
    ]);
    expect(sent.events).toEqual([{ name: "Storm", description: "d" }]);
    expect(sent.relationships).toEqual([
      { character_a: "Kept", character_b: "Rejected", relationship_type: "friend", label: "", changes: [] },
    ]);
    expect(sent.chapterEntities).toEqual(chapterEntities);
    expect(store()).toMatchObject({ step: "done", finaliseResult: result, isFinalising: false });
  });
});

describe("reading the file", () => {
  let core: ScriptedCore;
  afterEach(async () => {
    await core?.stop();
  });

  it("closing the wizard while a file is read stops the read, and its late answer changes nothing", async () => {
    let answer: (value: unknown) => void = () => {};
    core = await startScriptedCore({
      parse_manuscript: () => new Promise((resolve) => (answer = resolve)),
      cancel_parse: () => {
        throw new CommandFailed({ type: "invalid", message: "cancel failures are ignored" });
      },
      sync: () => null,
    });
    store().open();
    const parsing = store().parseFile("/books/long.docx");
    await invoke("sync");
    expect(store().isLoading).toBe(true);
    store().close();
    await invoke("sync");
    expect(core.commandsCalled()).toContain("cancel_parse");
    answer({ title: "Late", front_matter: "", chapters: [], word_count: 0, estimated_tokens: 0 });
    await parsing;
    expect(store()).toMatchObject({ isOpen: false, isLoading: false, step: "upload", parsed: null });

    // Closing with no read running sends nothing.
    store().open();
    store().close();
    await invoke("sync");
    expect(core.commandsCalled().filter((c) => c === "cancel_parse")).toHaveLength(1);
  });
});
