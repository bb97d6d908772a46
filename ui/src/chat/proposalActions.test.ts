import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEditorStore } from "../manuscript/editor/editorStore";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { useFocusStore } from "../shell/focusStore";
import { useProjectStore } from "../store/projectStore";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../test/scriptedCore";
import { useChatStore } from "./chatStore";
import { composeMessageMetadata, parseMessageMetadata } from "./messageMetadata";
import {
  BOOK_LOCKED,
  acceptAll,
  acceptGroup,
  acceptProposal,
  dismissAll,
  dismissGroup,
  dismissProposal,
  editProposalContent,
  includeGroup,
} from "./proposalActions";
import type { ToolProposal, ToolResult } from "./types";

const p = (tool_name: string, args: Record<string, unknown> = {}, status = "proposed"): ToolProposal => ({
  tool_name,
  arguments: args,
  status,
});
const ok = (tool_name: string, extra: Partial<ToolResult> = {}): ToolResult => ({
  tool_name,
  success: true,
  message: "Done",
  entity_type: null,
  entity_id: null,
  entity_name: null,
  data: null,
  ...extra,
});
const failed = (tool_name: string, message: string, data: unknown = null): ToolResult => ({
  ...ok(tool_name),
  success: false,
  message,
  data,
});

let core: ScriptedCore;
let answers: Record<string, ToolResult>;
const chat = () => useChatStore.getState();

function showMessage(proposals: ToolProposal[], extra = '<!--tool_calls:[{"id":"c"}]-->') {
  const content = composeMessageMetadata([], proposals, "Here.", ["Mara"], "", 0).replace(
    "\nHere.",
    `${extra}\nHere.`,
  );
  useChatStore.setState({
    messages: [{ id: "m1", group_id: "g", role: "assistant", content, token_count: null, created_at: "" }],
  });
}
const proposals = () => parseMessageMetadata(chat().messages[0].content).proposals;
const storedContent = () => core.argsOf("update_chat_message_content").at(-1)?.content as string;

beforeEach(async () => {
  chat().reset();
  useFocusStore.setState({ bookId: "b1", sceneId: "s1" });
  useEditorStore.setState({ book: null, bookId: null, sceneContents: [] });
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  answers = {};
  core = await startScriptedCore({
    execute_tool_call: ({ toolName }) => answers[String(toolName)] ?? ok(String(toolName)),
    update_chat_message_content: () => null,
    update_scene_status: () => null,
    get_workspace_data: () => ({ books: [], chapters: [], scenes: [] }),
    get_all_characters: () => [],
    get_all_locations: () => [],
    get_all_items: () => [],
    get_all_world_entries: () => [],
    get_all_relationships: () => [],
  });
});
afterEach(() => core.stop());

describe("accepting one proposal", () => {
  it("runs it with the open book and scene, stores the decision and drops the tool calls comment", async () => {
    showMessage([p("create_character", { name: "Mara" }), p("create_item", { name: "Key" })]);
    await acceptProposal("p", "m1", 0);
    expect(core.argsOf("execute_tool_call")).toEqual([
      {
        projectId: "p",
        toolName: "create_character",
        arguments: { name: "Mara" },
        bookId: "b1",
        sceneId: "s1",
      },
    ]);
    expect(proposals().map((x) => x.status)).toEqual(["accepted", "proposed"]);
    expect(storedContent()).toBe(chat().messages[0].content);
    expect(storedContent()).not.toContain("tool_calls");
    expect(parseMessageMetadata(storedContent())).toMatchObject({ entityNames: ["Mara"], text: "Here." });
    await vi.waitFor(() => expect(core.commandsCalled()).toContain("get_all_relationships"));
  });

  it("offers to overwrite an entity that exists, and then runs the update", async () => {
    showMessage([p("create_character", { name: "Mara" })]);
    answers.create_character = failed("create_character", "Character 'Mara' already exists", {
      conflict: true,
    });
    await acceptProposal("p", "m1", 0);
    expect(proposals()[0]).toMatchObject({
      status: "error",
      error_message: "Character 'Mara' already exists",
      conflict: true,
    });
    expect(proposals()[0]._retryTs).toEqual(expect.any(Number));
    await acceptProposal("p", "m1", 0);
    expect(core.argsOf("execute_tool_call")[1]?.toolName).toBe("update_character");
    expect(proposals()[0]).toEqual(p("create_character", { name: "Mara" }, "accepted"));
  });

  it("marks a rejected call as failed with its text", async () => {
    showMessage([p("create_location", { name: "Quay" })]);
    core.script.execute_tool_call = () => {
      throw new CommandFailed({ type: "invalid", message: "Invalid project: gone" });
    };
    await acceptProposal("p", "m1", 0);
    expect(proposals()[0]).toMatchObject({ status: "error", error_message: "Invalid project: gone" });
  });

  it("refuses prose while the open book is published, without calling the core", async () => {
    showMessage([p("write_scene", { content: "Rain." })]);
    useEditorStore.setState({ book: { status: "published" } as never });
    await acceptProposal("p", "m1", 0);
    expect(proposals()[0]).toMatchObject({ status: "error", error_message: BOOK_LOCKED });
    expect(core.commandsCalled()).not.toContain("execute_tool_call");
  });

  it("sends the assistant's first text with edited prose and marks the scene as changed by the assistant", async () => {
    showMessage([p("replace_scene_content", { content: "First draft.", scene_id: "s9" })]);
    await editProposalContent("p", "m1", 0, "Second.");
    await editProposalContent("p", "m1", 0, "Third.");
    expect(proposals()[0]).toMatchObject({
      _originalContent: "First draft.",
      arguments: { content: "Third." },
    });
    answers.replace_scene_content = ok("replace_scene_content", { entity_id: "s7" });
    await acceptProposal("p", "m1", 0);
    expect(core.argsOf("execute_tool_call")[0]?.arguments).toEqual({
      content: "Third.",
      scene_id: "s9",
      _original_content: "First draft.",
    });
    expect(core.argsOf("update_scene_status")).toEqual([{ projectId: "p", id: "s7", status: "ai_updated" }]);
  });
});

describe("a group card", () => {
  it("runs the relationships only once the entity was created", async () => {
    const list = [
      p("create_character", { name: "Mara" }),
      p("create_relationship", { character_a: "mara", character_b: "Tom", label: "rivals" }),
    ];
    showMessage(list);
    answers.create_character = failed("create_character", "Database error: locked");
    await acceptGroup("p", "m1", 0, [1]);
    expect(core.argsOf("execute_tool_call").map((a) => a?.toolName)).toEqual(["create_character"]);
    expect(proposals().map((x) => x.status)).toEqual(["error", "proposed"]);

    delete answers.create_character;
    answers.create_relationship = failed("create_relationship", "No character Tom");
    await acceptGroup("p", "m1", 0, [1]);
    expect(core.argsOf("execute_tool_call").map((a) => a?.toolName)).toEqual([
      "create_character",
      "create_character",
      "create_relationship",
    ]);
    expect(proposals().map((x) => [x.status, x.error_message])).toEqual([
      ["accepted", undefined],
      ["error", "No character Tom"],
    ]);
  });

  it("dismisses all its members and includes back only the dismissed ones", async () => {
    showMessage([
      p("create_item", { name: "Key" }, "accepted"),
      p("create_relationship", {}),
      p("create_item", {}),
    ]);
    await dismissGroup("p", "m1", [0, 1]);
    expect(proposals().map((x) => x.status)).toEqual(["dismissed", "dismissed", "proposed"]);
    showMessage([p("create_item", { name: "Key" }, "error"), p("create_relationship", {}, "dismissed")]);
    await includeGroup("p", "m1", [0, 1]);
    expect(proposals().map((x) => x.status)).toEqual(["error", "proposed"]);
  });
});

describe("batch decisions", () => {
  it("sends the included proposals as they stand and pairs the answers in order", async () => {
    showMessage([
      p("write_scene", { content: "A" }),
      p("create_character", { name: "Mara" }, "dismissed"),
      { ...p("create_location", { name: "Quay" }), conflict: true },
      p("create_item", { name: "Key" }),
      p("create_book", { title: "Two" }, "accepted"),
    ]);
    core.script.execute_batch = () => [
      ok("write_scene", { entity_id: "s4" }),
      failed("create_location", "exists", { conflict: true }),
      null,
    ];
    await acceptAll("p", "m1");
    expect(core.argsOf("execute_batch")).toEqual([
      {
        projectId: "p",
        proposals: [
          { tool_name: "write_scene", arguments: { content: "A" } },
          { tool_name: "create_location", arguments: { name: "Quay" } },
          { tool_name: "create_item", arguments: { name: "Key" } },
        ],
        bookId: "b1",
        sceneId: "s1",
      },
    ]);
    expect(proposals().map((x) => x.status)).toEqual([
      "accepted",
      "dismissed",
      "error",
      "proposed",
      "accepted",
    ]);
    expect(proposals()[2]).toMatchObject({ error_message: "exists", conflict: true });
    expect(core.argsOf("update_scene_status")).toEqual([{ projectId: "p", id: "s4", status: "ai_updated" }]);
  });

  it("marks every included proposal failed when the batch is refused", async () => {
    showMessage([p("create_item", { name: "A" }), p("create_item", { name: "B" }, "accepted")]);
    core.script.execute_batch = () => {
      throw new CommandFailed("Command execute_batch not found");
    };
    await acceptAll("p", "m1");
    expect(proposals().map((x) => [x.status, x.error_message])).toEqual([
      ["error", "Command execute_batch not found"],
      ["accepted", undefined],
    ]);
  });

  it("dismisses every proposed one, and keeps a decision shown when storing it fails", async () => {
    showMessage([p("create_item", {}), p("create_item", {}, "error"), p("create_item", {})]);
    core.script.update_chat_message_content = () => {
      throw new CommandFailed("disk full");
    };
    await dismissAll("p", "m1");
    expect(proposals().map((x) => x.status)).toEqual(["dismissed", "error", "dismissed"]);
    await dismissProposal("p", "m1", 1);
    expect(proposals()[1].status).toBe("dismissed");
  });
});

describe("the outline review on the board", () => {
  it("marks only the newest message holding the preview, so the next turn hears of it", async () => {
    const preview = composeMessageMetadata(
      [ok("manage_outline", { entity_type: "outline_preview", message: "Preview ready\nDetails" })],
      [],
      "See the board.",
      [],
      "",
      0,
    );
    const msg = (id: string, content: string) => ({
      id,
      group_id: "g",
      role: "assistant",
      content,
      token_count: null,
      created_at: "",
    });
    useChatStore.setState({
      messages: [msg("a", preview), msg("b", preview), msg("c", "No outline_preview here")],
    });
    useWorkspaceStore.setState({ outlinePreview: { book_id: "b1", operations: [], chapters: [] } });
    useWorkspaceStore.getState().dismissOutlinePreview();
    await vi.waitFor(() => expect(core.argsOf("update_chat_message_content")).toHaveLength(1));
    expect(core.argsOf("update_chat_message_content")[0]?.messageId).toBe("b");
    const [a, b] = chat().messages.map((m) => parseMessageMetadata(m.content).results[0]?.outline_status);
    expect([a, b]).toEqual([undefined, "dismissed"]);
  });
});
