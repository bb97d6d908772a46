import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { useFocusStore } from "../shell/focusStore";
import { useNavigationStore } from "../shell/navigationStore";
import {
  CommandFailed,
  type ScriptedCore,
  type SendOnChannel,
  startScriptedCore,
} from "../test/scriptedCore";
import { useChatStore } from "./chatStore";
import { composeMessageMetadata } from "./messageMetadata";
import { INACTIVITY_MS, TIMEOUT_TEXT } from "./streamChat";
import type { ChatGroup, ChatMessageRecord } from "./types";

type Turn = {
  args: Record<string, unknown>;
  emit: (type: string, data?: unknown) => void;
  finish: (failure?: unknown) => void;
};

let core: ScriptedCore;
let turns: Turn[];
let groups: ChatGroup[];
let stored: ChatMessageRecord[];
const store = () => useChatStore.getState();

const group = (id: string, name: string): ChatGroup => ({
  id,
  name,
  category: "brainstorm",
  system_prompt: "",
  created_at: "",
  updated_at: "",
});
const message = (id: string, role: string, content: string): ChatMessageRecord => ({
  id,
  group_id: "g1",
  role,
  content,
  token_count: null,
  created_at: "2026-01-01T00:00:00.000Z",
});

async function nextTurn(): Promise<Turn> {
  const seen = turns.length;
  await vi.waitFor(() => expect(turns.length).toBeGreaterThan(seen));
  return turns[seen];
}

/** Sends one channel message and waits until the store has taken it. */
async function play(turn: Turn, type: string, data: unknown, taken: () => boolean) {
  turn.emit(type, data);
  await vi.waitFor(() => expect(taken()).toBe(true));
}

beforeEach(async () => {
  store().reset();
  useWorkspaceStore.setState({ outlinePreview: null, isOutlinePreviewActive: false });
  useFocusStore.setState({ activePage: "editor", bookId: null, sceneId: null });
  turns = [];
  groups = [group("g1", "Plot")];
  stored = [];
  core = await startScriptedCore({
    list_chat_groups: () => groups,
    create_chat_group: ({ name }) => group("g-new", String(name)),
    update_chat_group: () => null,
    get_chat_messages: () => stored,
    get_group_feedback: () => [{ message_id: "m2", rating: "up" }],
    add_chat_message: () => null,
    delete_messages_from: () => null,
    chat_cancel_generation: () => null,
    get_workspace_data: () => ({ books: [], chapters: [], scenes: [] }),
    get_all_characters: () => [],
    get_all_locations: () => [],
    get_all_items: () => [],
    chat_send_message: (args, send: SendOnChannel) =>
      new Promise((resolve, reject) => {
        turns.push({
          args,
          emit: (type, data) => send(args.onEvent, { type, data }),
          finish: (failure) => (failure === undefined ? resolve(null) : reject(new CommandFailed(failure))),
        });
      }),
  });
});
afterEach(async () => {
  vi.useRealTimers();
  store().reset();
  await core.stop();
});

describe("a streamed turn", () => {
  it("shows status, activity, thinking and text as they arrive, then appends the stored answer", async () => {
    store().loadGroups("p");
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "Who is Mara?", ["Mara"], "b1", "s1");
    const turn = await nextTurn();
    expect(store().streaming?.status).toBe("Analysing message...");
    expect(turn.args).toMatchObject({
      projectId: "p",
      groupId: "g1",
      message: "Who is Mara?",
      history: [],
      bookId: "b1",
      sceneId: "s1",
      mentions: ["Mara"],
      activePage: "editor",
    });
    const s = () => store().streaming!;
    await play(
      turn,
      "route",
      { task_type: "question", write_action: true, title: "Mara" },
      () => s().route !== null,
    );
    await play(
      turn,
      "tool_activity",
      { tool_name: "read_entity", label: "Reading Mara", status: "running" },
      () => s().toolActivities.length === 1,
    );
    await play(turn, "status", "Still thinking…", () => s().status === "Still thinking…");
    await play(
      turn,
      "tool_activity",
      { tool_name: "read_entity", label: "Reading Mara", status: "done" },
      () => s().toolActivities[0].status === "done",
    );
    expect(s().status).toBe("");
    await play(
      turn,
      "tool_activity",
      { tool_name: "read_entity", label: "Reading Tom", status: "running" },
      () => s().toolActivities.length === 2,
    );
    await play(turn, "thinking", "Hmm", () => s().thinking === "Hmm");
    await play(turn, "token", "Mara is ", () => s().content === "Mara is ");
    await play(turn, "token", "a pilot.", () => s().content === "Mara is a pilot.");
    await play(
      turn,
      "context_usage",
      { used_chars: 9000, budget_chars: 128000, message_count: 2 },
      () => store().contextUsage?.usedChars === 9000,
    );
    await play(turn, "done", { content: "Mara is a pilot.", message_id: "m9" }, () => !store().isGenerating);
    turn.finish();
    expect(store().streaming).toBeNull();
    expect(store().messages[0].id).toMatch(/^temp-\d+$/);
    expect(store().messages.map((m) => [m.id.replace(/^temp-\d+$/, "temp"), m.role, m.content])).toEqual([
      ["temp", "user", "Who is Mara?"],
      ["m9", "assistant", "Mara is a pilot."],
    ]);
    expect(store().messages[1]).toMatchObject({ write_action: true, route_type: "question" });
    expect(core.argsOf("add_chat_message")).toEqual([
      { projectId: "p", groupId: "g1", role: "user", content: "Who is Mara?", tokenCount: null },
    ]);
    // Only reading tools ran: nothing is reloaded.
    expect(core.commandsCalled()).not.toContain("get_workspace_data");
  });

  it("puts pieces still waiting for a frame into the answer before a later message", async () => {
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "Go");
    const turn = await nextTurn();
    const contentAtActivity: string[] = [];
    const stop = useChatStore.subscribe((s) => {
      if (s.streaming?.toolActivities.length === 1 && contentAtActivity.length === 0)
        contentAtActivity.push(s.streaming.content);
    });
    turn.emit("token", "a");
    turn.emit("token", "b");
    turn.emit("thinking", "t");
    await play(
      turn,
      "tool_activity",
      { tool_name: "create_item", label: "Adding", status: "running" },
      () => (store().streaming?.toolActivities.length ?? 0) > 0,
    );
    stop();
    expect(store().streaming).toMatchObject({ content: "ab", thinking: "t", status: "" });
    expect(contentAtActivity).toEqual(["ab"]);
  });

  it("creates a conversation when none is open and names it after the first message", async () => {
    groups = [];
    const long = "Tell me everything about the storm in chapter three please";
    await store().sendMessage("p", long);
    const turn = await nextTurn();
    expect(turn.args.groupId).toBe("g-new");
    await play(turn, "done", { content: "Sure.", message_id: null }, () => !store().isGenerating);
    await vi.waitFor(() => expect(core.argsOf("update_chat_group")).toHaveLength(1));
    expect(core.argsOf("update_chat_group")[0]).toEqual({
      projectId: "p",
      id: "g-new",
      name: "Tell me everything about the storm in ch...",
    });
    expect(store().messages[1].id).toMatch(/^resp-\d+$/);
    await vi.waitFor(() =>
      expect(store().groups[0].name).toBe("Tell me everything about the storm in ch..."),
    );
  });

  it("keeps the quoted passages of a first message under its id, though the composer clears them at once", async () => {
    groups = [];
    const passage = {
      id: "sel-1",
      text: "Rain.",
      from: 1,
      to: 6,
      sceneId: "s1",
      sceneName: "Scene 1",
      chapterName: "",
    };
    store().addSelection(passage);
    const sending = store().sendMessage("p", "Rewrite");
    store().clearSelections();
    await sending;
    const id = store().messages[0].id;
    expect(store().sentSelectionsMap).toEqual({ [id]: [passage] });
  });

  it("keeps a renamed conversation's name, and takes a route title when there is one", async () => {
    groups = [group("g1", "New conversation"), group("g2", "Mine")];
    await store().loadGroups("p");
    for (const [id, title] of [
      ["g1", "Storm talk"],
      ["g2", "Other"],
    ]) {
      await store().selectGroup("p", id);
      await store().sendMessage("p", "Hi");
      const turn = await nextTurn();
      await play(turn, "route", { task_type: "question", title }, () => store().streaming?.route !== null);
      await play(turn, "done", { content: "Hello", message_id: "a" }, () => !store().isGenerating);
    }
    await vi.waitFor(() => expect(core.argsOf("update_chat_group")).toHaveLength(1));
    expect(core.argsOf("update_chat_group")[0]).toMatchObject({ id: "g1", name: "Storm talk" });
  });

  it("shows an error, then still appends the stored answer that follows it", async () => {
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "Hi", undefined, "b1");
    const turn = await nextTurn();
    await play(turn, "error", "Provider error: api error (503)", () => store().error !== null);
    expect(store().lastFailedSend).toEqual({
      projectId: "p",
      message: "Hi",
      mentions: undefined,
      bookId: "b1",
      sceneId: undefined,
    });
    await play(turn, "done", { content: "partial", message_id: "m5" }, () => store().messages.length === 2);
    expect(store().error).toBe("Provider error: api error (503)");
  });

  it("puts a rejected start into the error bar with its message, and retries with the stored history", async () => {
    stored = [message("m1", "user", "Earlier"), message("m2", "assistant", '<!--thinking:"t"-->\nAnswer')];
    await store().selectGroup("p", "g1");
    expect(store().messageFeedback).toEqual({ m2: "up" });
    await store().sendMessage("p", "Again", ["Mara"]);
    const first = await nextTurn();
    expect(first.args.history).toEqual([
      { role: "user", content: "Earlier" },
      { role: "assistant", content: "Answer" },
    ]);
    first.finish({ type: "invalid", message: "Invalid project: no provider" });
    await vi.waitFor(() => expect(store().error).toBe("Invalid project: no provider"));

    store().retryLastMessage();
    expect(store().streaming?.status).toBe("Retrying...");
    expect(store().error).toBeNull();
    const retry = await nextTurn();
    expect(retry.args).toMatchObject({ message: "Again", mentions: ["Mara"] });
    expect(retry.args.history).toEqual([
      { role: "user", content: "Earlier" },
      { role: "assistant", content: '<!--thinking:"t"-->\nAnswer' },
    ]);
    await play(retry, "done", { content: "  ", message_id: null }, () => !store().isGenerating);
    expect(store().messages).toHaveLength(3);
    expect(core.argsOf("add_chat_message")).toHaveLength(1);
  });
});

describe("a burst of pieces faster than the screen", () => {
  const pieces = Array.from({ length: 400 }, (_, i) => (i % 40 === 39 ? ".\n\n" : `w${i} `));
  const whole = pieces.join("");

  // How the turn ends right after the burst, and what the conversation then holds.
  const endings: [string, (turn: Turn) => void, string][] = [
    ["done", (turn) => turn.emit("done", { content: whole, message_id: "a1" }), whole],
    ["stop", () => store().cancelGeneration(), `${whole}\n\n*(generation cancelled)*`],
    [
      "error, then the stored partial answer",
      (turn) => {
        turn.emit("error", "Provider error: connection reset");
        turn.emit("done", { content: whole, message_id: "a1" });
      },
      whole,
    ],
  ];

  it.each(endings)("ending with %s shows and keeps every character in order", async (_name, end, kept) => {
    // Frames run only when the test says, so pieces are still waiting for one when the turn ends.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
    const shown: string[] = [];
    const watch = useChatStore.subscribe((s) => {
      if (s.streaming && s.streaming.content !== shown.at(-1)) shown.push(s.streaming.content);
    });
    try {
      await store().selectGroup("p", "g1");
      await store().sendMessage("p", "Write");
      const turn = await nextTurn();
      pieces.slice(0, 150).forEach((piece) => turn.emit("token", piece));
      // A command answered after the pieces: they have all been received when it returns.
      await store().loadGroups("p");
      frames.splice(0).forEach((f) => f(0));
      expect(store().streaming?.content).toBe(pieces.slice(0, 150).join(""));
      pieces.slice(150).forEach((piece) => turn.emit("token", piece));
      await store().loadGroups("p");
      expect(store().streaming?.content).toBe(pieces.slice(0, 150).join(""));
      end(turn);
      await vi.waitFor(() => expect(store().messages.at(-1)?.content).toBe(kept));
      frames.splice(0).forEach((f) => f(0));
      expect(store().streaming).toBeNull();
      expect(store().isGenerating).toBe(false);
      expect(store().messages.map((m) => m.role)).toEqual(["user", "assistant"]);
      // What was shown only ever grew, each time by the pieces in the order they came.
      for (const text of shown) expect(whole.startsWith(text)).toBe(true);
    } finally {
      watch();
      vi.unstubAllGlobals();
    }
  });
});

describe("stopping and timing out", () => {
  it("keeps what streamed as a partial message, drops later messages, then the stored answer takes its place", async () => {
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "Write");
    const turn = await nextTurn();
    await play(turn, "token", "Once upon", () => store().streaming?.content === "Once upon");
    store().cancelGeneration();
    expect(store().isGenerating).toBe(false);
    expect(store().messages[1].content).toBe("Once upon\n\n*(generation cancelled)*");
    expect(store().messages[1].id).toMatch(/^partial-/);
    await vi.waitFor(() => expect(core.commandsCalled()).toContain("chat_cancel_generation"));
    turn.emit("token", "late");
    const stored = '<!--thinking:"t"--><!--thinking_duration:0-->\nOnce upon\n\n*(generation cancelled)*';
    await play(turn, "done", { content: stored, message_id: "m7" }, () => store().messages[1].id === "m7");
    expect(store().streaming).toBeNull();
    expect(store().messages).toHaveLength(2);
    expect(store().messages[1].content).toBe(stored);
  });

  it("lets a stopped turn's late answer land without ending the turn sent after it", async () => {
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "First");
    const first = await nextTurn();
    store().cancelGeneration();
    await store().sendMessage("p", "Second");
    const second = await nextTurn();
    await play(first, "done", { content: "First answer", message_id: "a1" }, () =>
      store().messages.some((m) => m.id === "a1"),
    );
    expect(store().isGenerating).toBe(true);
    expect(store().streaming?.status).toBe("Analysing message...");
    await play(second, "token", "Hi", () => store().streaming?.content === "Hi");
    await play(second, "done", { content: "Hi", message_id: "a2" }, () => !store().isGenerating);
    expect(store().messages.map((m) => m.content)).toEqual(["First", "Second", "First answer", "Hi"]);
  });

  it("appends nothing when stopped before any text", async () => {
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "Write");
    await nextTurn();
    store().cancelGeneration();
    expect(store().messages).toHaveLength(1);
    expect(store().streaming).toBeNull();
  });

  it("shows no empty answer for a stopped turn that ends with nothing stored", async () => {
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "Write");
    const first = await nextTurn();
    await play(first, "token", "Once upon", () => store().streaming?.content === "Once upon");
    store().cancelGeneration();
    first.emit("done", { content: "", message_id: null });
    await store().sendMessage("p", "Again");
    const second = await nextTurn();
    await play(second, "done", { content: "Fine", message_id: "a2" }, () => !store().isGenerating);
    expect(store().messages.map((m) => m.content)).toEqual([
      "Write",
      "Once upon\n\n*(generation cancelled)*",
      "Again",
      "Fine",
    ]);
  });

  it("gives up after five silent minutes; every message restarts the wait; a late answer still lands", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "Slow");
    const turn = await nextTurn();
    vi.advanceTimersByTime(INACTIVITY_MS - 1000);
    await play(turn, "status", "Still thinking…", () => store().streaming?.status === "Still thinking…");
    vi.advanceTimersByTime(INACTIVITY_MS - 1000);
    expect(store().isGenerating).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(store().error).toBe(TIMEOUT_TEXT);
    expect(store().isGenerating).toBe(false);
    expect(store().lastFailedSend?.message).toBe("Slow");
    await play(turn, "done", { content: "Finally", message_id: "m8" }, () => store().messages.length === 2);
  });

  it("forgets a running turn's messages when the project closes", async () => {
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "Hi");
    const turn = await nextTurn();
    store().reset();
    await vi.waitFor(() => expect(core.commandsCalled()).toContain("chat_cancel_generation"));
    turn.emit("done", { content: "Old", message_id: "x" });
    await store().loadGroups("p");
    expect(store().messages).toEqual([]);
    expect(store().isGenerating).toBe(false);
  });
});

describe("after a turn", () => {
  it("reloads the project after a writing tool ran, unless an outline preview waits", async () => {
    await store().selectGroup("p", "g1");
    for (const previewWaiting of [true, false]) {
      useWorkspaceStore.setState({ isOutlinePreviewActive: previewWaiting });
      await store().sendMessage("p", "Add Mara");
      const turn = await nextTurn();
      await play(
        turn,
        "tool_activity",
        { tool_name: "create_book", label: "Creating", status: "done" },
        () => store().streaming?.toolActivities.length === 1,
      );
      await play(turn, "done", { content: "Done", message_id: null }, () => !store().isGenerating);
      if (previewWaiting) expect(core.commandsCalled()).not.toContain("get_workspace_data");
    }
    await vi.waitFor(() => expect(core.commandsCalled()).toContain("get_all_items"));
    expect(core.commandsCalled()).toContain("get_workspace_data");
  });

  it("shows an outline preview on the workspace board", async () => {
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "Outline it");
    const turn = await nextTurn();
    const preview = { book_id: "b1", operations: [], chapters: [] };
    await play(turn, "outline_preview", preview, () => useWorkspaceStore.getState().isOutlinePreviewActive);
    expect(useWorkspaceStore.getState().outlinePreview).toEqual(preview);
    expect(useNavigationStore.getState().currentPage).toBe("workspace");
  });

  it("shows a saved memory for six seconds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    await store().selectGroup("p", "g1");
    await store().sendMessage("p", "Remember");
    const turn = await nextTurn();
    await play(
      turn,
      "memory_saved",
      { content: "Mara fears water", category: "fact" },
      () => store().memoryNotification !== null,
    );
    const shownAt = store().memoryNotification!.timestamp;
    vi.advanceTimersByTime(5999 - (Date.now() - shownAt));
    expect(store().memoryNotification?.content).toBe("Mara fears water");
    vi.advanceTimersByTime(1);
    expect(store().memoryNotification).toBeNull();
  });
});

describe("editing a sent message", () => {
  it.each([
    ["a stored message is cut from storage too", "m3", true],
    ["a message sent in this session is only cut from the list", "temp-1", false],
  ])("%s", async (_n, id, cutInStorage) => {
    stored = [message("m1", "user", "One"), message("m2", "assistant", "Two"), message(id, "user", "Three")];
    await store().selectGroup("p", "g1");
    await store().editAndResend("p", id, "Three, better");
    const turn = await nextTurn();
    expect(core.argsOf("delete_messages_from")).toEqual(
      cutInStorage ? [{ projectId: "p", groupId: "g1", fromMessageId: id }] : [],
    );
    expect(turn.args).toMatchObject({
      message: "Three, better",
      mentions: null,
      bookId: null,
      sceneId: null,
    });
    expect(store().messages.map((m) => m.content)).toEqual(["One", "Two", "Three, better"]);
  });
});

describe("conversations", () => {
  it("estimates the context of an opened conversation and empties the list when the open one is deleted", async () => {
    stored = [
      message("m1", "user", "12345"),
      message("m2", "assistant", composeMessageMetadata([], [], "abc", [], "", 0)),
    ];
    await store().loadGroups("p");
    await store().selectGroup("p", "g1");
    expect(store().contextUsage).toEqual({ usedChars: 8008, budgetChars: 128000, messageCount: 2 });
    core.script.delete_chat_group = () => null;
    await store().removeGroup("p", "other");
    expect(store().messages).toHaveLength(2);
    await store().removeGroup("p", "g1");
    expect(store()).toMatchObject({ activeGroupId: null, messages: [], contextUsage: null, groups: [] });
  });

  it("shows a failure to create a conversation and sends nothing", async () => {
    core.script.create_chat_group = () => {
      throw new CommandFailed({
        type: "invalid",
        message: "Invalid project: Failed to create chat group: locked",
      });
    };
    await store().sendMessage("p", "Hi");
    expect(store().error).toBe("Invalid project: Failed to create chat group: locked");
    expect(core.commandsCalled()).not.toContain("chat_send_message");
  });
});
