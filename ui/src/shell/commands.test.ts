import { describe, expect, it } from "vitest";
import { type Invoke, makeCommands } from "./commands";

function recorder() {
  const calls: Array<{ cmd: string; args: Record<string, unknown> | undefined }> = [];
  const invoke = ((cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return Promise.resolve(null);
  }) as Invoke;
  return { calls, all: makeCommands(invoke) };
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

describe("command wrappers", () => {
  it("have one member per command of each object", () => {
    const { all } = recorder();
    const sizes = Object.fromEntries(Object.entries(all).map(([k, v]) => [k, Object.keys(v).length]));
    expect(sizes).toEqual({
      commands: 31,
      workspaceCommands: 28,
      canonCommands: 38,
      timelineCommands: 18,
      notesCommands: 5,
      templateCommands: 2,
      exportCommands: 17,
      settingsCommands: 7,
      aiCommands: 3,
      readerCommands: 5,
    });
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
