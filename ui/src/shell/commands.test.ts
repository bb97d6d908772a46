import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { makeAssistCommands } from "../assist/assistCommands";
import { makeChatCommands } from "../chat/chatCommands";
import { type Invoke, makeCommands } from "./commands";

function recorder() {
  const calls: Array<{ cmd: string; args: Record<string, unknown> | undefined }> = [];
  const invoke = ((cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return Promise.resolve(null);
  }) as Invoke;
  return { calls, invoke, all: makeCommands(invoke) };
}

const scene = {
  synopsis: "S",
  outline_notes: "N",
  pov_character_id: "c1",
  location_id: null,
  event_id: null,
  event_position: "during",
  scene_type: "action",
  character_ids: '["c1"]',
  item_ids: "[]",
  tags: '["t"]',
};

// Core commands without a wrapper: the import flow's, which its store sends
// itself, and two of the index's that the interface does not use yet.
const UNWRAPPED = [
  "cancel_extraction",
  "cancel_parse",
  "create_project_from_import",
  "extract_entities",
  "finalise_import",
  "get_index_status",
  "index_book",
  "parse_manuscript",
];

// The core's command names, one a line, as its own test reviews them
// (tests/shell/command_names_test.cpp against the same file).
const CORE_COMMANDS = readFileSync(
  new URL("../../../tests/shell/golden/command_names.txt", import.meta.url),
  "utf8",
)
  .split("\n")
  .filter(Boolean);

// Stands for any argument: every field of it, and every call on it, is itself.
const ANYTHING: unknown = new Proxy(() => {}, {
  get: (_target, key) => (key === Symbol.toPrimitive ? () => "" : ANYTHING),
  apply: () => ANYTHING,
});

/**
 * The command each wrapper of the interface sends (these, the chat panel's and
 * the assistant's), by group and member, each called once.
 */
function wrappedCommands(): Record<string, Record<string, string>> {
  const { calls, invoke } = recorder();
  const groups = { ...makeCommands(invoke), ...makeChatCommands(invoke), ...makeAssistCommands(invoke) };
  const wrapped: Record<string, Record<string, string>> = {};
  for (const [group, members] of Object.entries(groups)) {
    wrapped[group] = {};
    for (const [member, wrapper] of Object.entries(members)) {
      const before = calls.length;
      void (wrapper as (...args: unknown[]) => Promise<unknown>)(...Array<unknown>(12).fill(ANYTHING));
      expect(calls.length - before, `${group}.${member} sends one command`).toBe(1);
      wrapped[group][member] = calls[before].cmd;
    }
  }
  return wrapped;
}

describe("command wrappers", () => {
  it("send only commands the core answers", () => {
    const unknown = Object.entries(wrappedCommands()).flatMap(([group, members]) =>
      Object.entries(members)
        .filter(([, cmd]) => !CORE_COMMANDS.includes(cmd))
        .map(([member, cmd]) => `${group}.${member} -> ${cmd}`),
    );
    expect(unknown).toEqual([]);
  });

  it("leave unwrapped only the commands the interface sends another way or not at all", () => {
    const wrapped = new Set(Object.values(wrappedCommands()).flatMap((members) => Object.values(members)));
    expect(CORE_COMMANDS.filter((cmd) => !wrapped.has(cmd))).toEqual(UNWRAPPED);
  });

  it.each<[string, (c: ReturnType<typeof makeCommands>) => Promise<unknown>, string, unknown]>([
    ["create", (c) => c.commands.createProject("Novel"), "create_project", { name: "Novel" }],
    ["open", (c) => c.commands.openProject("/a.tolvan"), "open_project", { filePath: "/a.tolvan" }],
    ["no arguments", (c) => c.commands.getRecentProjects(), "get_recent_projects", undefined],
    ["menu", (c) => c.commands.setProjectMenuEnabled(false), "set_project_menu_enabled", { enabled: false }],
    [
      "optional as null",
      (c) => c.commands.getSceneHistory("p", "manuscripts/a.html"),
      "get_scene_history",
      { projectId: "p", scenePath: "manuscripts/a.html", maxCount: null },
    ],
    [
      "backup",
      (c) => c.commands.exportBackup("p", "/b.tolvan"),
      "export_backup",
      { projectId: "p", outputPath: "/b.tolvan" },
    ],
    [
      "scene record under camelCase keys",
      (c) => c.workspaceCommands.updateScene("p", "s1", scene),
      "update_scene",
      {
        projectId: "p",
        id: "s1",
        synopsis: "S",
        outlineNotes: "N",
        povCharacterId: "c1",
        locationId: null,
        eventId: null,
        eventPosition: "during",
        sceneType: "action",
        characterIds: '["c1"]',
        itemIds: "[]",
        tags: '["t"]',
      },
    ],
    [
      "location without aliases or parent",
      (c) =>
        c.canonCommands.updateLocation("p", "l", {
          name: "Moor",
          location_type: "wild",
          description: "d",
          mood: "m",
          sensory: "s",
          history: "h",
        }),
      "update_location",
      {
        projectId: "p",
        id: "l",
        name: "Moor",
        aliases: "[]",
        parentId: null,
        locationType: "wild",
        description: "d",
        mood: "m",
        sensory: "s",
        history: "h",
      },
    ],
    [
      "relationship without direction flag",
      (c) => c.canonCommands.addRelationship("p", "a", "b", "friend", "old friends"),
      "add_relationship",
      {
        projectId: "p",
        characterAId: "a",
        characterBId: "b",
        relType: "friend",
        label: "old friends",
        bidirectional: null,
      },
    ],
    [
      "event without date",
      (c) => c.timelineCommands.updateEvent("p", "e", "Ball", "A dance"),
      "update_event",
      { projectId: "p", id: "e", name: "Ball", description: "A dance", eventDate: null },
    ],
    [
      "template",
      (c) => c.templateCommands.createProjectFromTemplate("N", "blank"),
      "create_project_from_template",
      { name: "N", templateId: "blank" },
    ],
    [
      "reader note",
      (c) => c.readerCommands.addReaderNote("p", "s", "comment", "yellow", "hm", "word", 3, 4),
      "add_reader_note",
      {
        projectId: "p",
        sceneId: "s",
        noteType: "comment",
        color: "yellow",
        content: "hm",
        anchorText: "word",
        anchorOffset: 3,
        anchorLength: 4,
      },
    ],
  ])("%s", async (_name, call, cmd, args) => {
    const { calls, all } = recorder();
    await call(all);
    expect(calls).toEqual([{ cmd, args }]);
  });

  it("pass a command's failure through unchanged", async () => {
    const failure = { type: "not_found", message: "Project not found at path: /x" };
    const { commands } = makeCommands((() => Promise.reject(failure)) as Invoke);
    await expect(commands.openProject("/x")).rejects.toBe(failure);
  });
});
