// @vitest-environment jsdom
import { act, createElement } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { useSettingsStore } from "../settings/settingsStore";
import { useNavigationStore } from "../shell/navigationStore";
import { defaultUiSettings } from "../settings/presets";
import { useProjectStore } from "../store/projectStore";
import { type ScriptedCore, type SendOnChannel, startScriptedCore } from "../test/scriptedCore";
import { ChatPanel } from "./ChatPanel";
import { useChatStore } from "./chatStore";
import { composeMessageMetadata } from "./messageMetadata";
import { TIMEOUT_TEXT } from "./streamChat";
import { mountRoot } from "../test/renderRoot";
import type { CanonEntitySuggestion, ChatMessageRecord, ToolProposal } from "./types";

let core: ScriptedCore;
let root: Root;
let host: HTMLDivElement;
let suggestions: CanonEntitySuggestion[];
let sendEvent: ((type: string, data: unknown) => void) | null;

const chat = () => useChatStore.getState();
const field = () => host.querySelector<HTMLDivElement>(".chat-composer__field")!;
const buttons = (name: string) =>
  Array.from(host.querySelectorAll("button")).filter((b) => b.textContent?.trim() === name);
const record = (id: string, role: string, content: string): ChatMessageRecord => ({
  id,
  group_id: "g1",
  role,
  content,
  token_count: null,
  created_at: "",
});

async function render() {
  await act(async () => root.render(createElement(ChatPanel, { projectId: "p" })));
}

/** Types at the caret's end of the field, as a keystroke would, and lets React see it. */
async function typeText(text: string) {
  const el = field();
  let node = el.lastChild;
  if (!node || node.nodeType !== 3) {
    if (node?.nodeName === "BR" && el.childNodes.length === 1) node.remove();
    node = document.createTextNode("");
    el.append(node);
  }
  node.nodeValue += text;
  const range = document.createRange();
  range.setStart(node, node.nodeValue!.length);
  range.collapse(true);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  await act(async () => el.dispatchEvent(new Event("input", { bubbles: true })));
}

async function key(name: string, shiftKey = false) {
  await act(async () =>
    field().dispatchEvent(
      new KeyboardEvent("keydown", { key: name, shiftKey, bubbles: true, cancelable: true }),
    ),
  );
}

async function paste(text: string) {
  const event = Object.assign(new Event("paste", { bubbles: true, cancelable: true }), {
    clipboardData: { getData: () => text },
  });
  await act(async () => field().dispatchEvent(event));
}

beforeEach(async () => {
  chat().reset();
  useWorkspaceStore.setState({ isOutlinePreviewActive: false, outlinePreview: null });
  useProjectStore.setState({ activeProject: { project_id: "p" } as never });
  useSettingsStore.setState({
    settings: { ...defaultUiSettings, provider_type: "ollama", generation_model: "llama3" },
    providerConnected: true,
  });
  suggestions = [];
  sendEvent = null;
  core = await startScriptedCore({
    check_provider_status: () => ({ connected: true, models: [], provider_type: "ollama", message: "" }),
    list_chat_groups: () => [{ id: "g1", name: "Plot" }],
    retry_unsent_feedback: () => 0,
    get_chat_messages: () => [],
    get_group_feedback: () => [],
    suggest_canon_entities: () => suggestions,
    add_chat_message: () => null,
    update_chat_message_content: () => null,
    chat_cancel_generation: () => null,
    chat_send_message: (args, send: SendOnChannel) =>
      new Promise(() => {
        sendEvent = (type, data) => send(args.onEvent, { type, data });
      }),
  });
  ({ host, root } = mountRoot());
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  chat().reset();
  await core.stop();
});

describe("the composer", () => {
  it("turns a chosen suggestion into a chip and sends it as a mention code", async () => {
    suggestions = [
      { id: "l1", name: "Elm Street", subtitle: "street", entity_type: "location" },
      { id: "c1", name: "Elena", subtitle: "protagonist", entity_type: "character" },
      { id: "w1", name: "Elder magic", subtitle: null, entity_type: "world_entry" },
    ];
    useChatStore.setState({ activeGroupId: "g1" });
    await render();
    await typeText("Tell me about @E");
    await typeText("l");
    await vi.waitFor(() => expect(host.querySelector(".chat-suggestions")).not.toBeNull());
    expect(core.argsOf("suggest_canon_entities")).toEqual([{ projectId: "p", query: "El" }]);
    expect(Array.from(host.querySelectorAll(".chat-suggestions__heading")).map((h) => h.textContent)).toEqual(
      ["Characters", "Locations", "world_entrys"],
    );
    await key("ArrowUp");
    await key("ArrowDown");
    await key("ArrowDown");
    expect(host.querySelector(".chat-suggestion.is-selected")?.textContent).toContain("Elm Street");
    await key("ArrowUp");
    await key("Enter");
    expect(host.querySelector(".chat-suggestions")).toBeNull();
    expect(field().querySelector(".chat-chip")?.textContent).toBe("@Elena×");
    await typeText("?");
    await key("Enter");
    await vi.waitFor(() => expect(core.argsOf("chat_send_message")).toHaveLength(1));
    expect(core.argsOf("chat_send_message")[0]).toMatchObject({
      message: "Tell me about @[Character:Elena] ?",
      mentions: ["Elena"],
    });
    expect(field().textContent).toBe("");
    expect(chat().getDraft("g1")).toBe("");
  });

  it("pastes mention codes as chips, and a name typed after @ as that entity", async () => {
    suggestions = [{ id: "c1", name: "Elena", subtitle: null, entity_type: "character" }];
    useChatStore.setState({ activeGroupId: "g1" });
    await render();
    await typeText("Go to ");
    await paste("@[Location:Harbour] with @[item:Key]");
    expect(
      Array.from(field().querySelectorAll<HTMLElement>(".chat-chip")).map((c) => c.dataset.entityType),
    ).toEqual(["location", "item"]);
    await typeText(" and @");
    await typeText("e");
    await paste("elena");
    await vi.waitFor(() => expect(field().querySelectorAll(".chat-chip")).toHaveLength(3));
    await key("Enter");
    await vi.waitFor(() => expect(core.argsOf("chat_send_message")).toHaveLength(1));
    expect(core.argsOf("chat_send_message")[0]).toMatchObject({
      message: "Go to @[Location:Harbour] with @[Item:Key] and @[Character:Elena]",
      mentions: ["Harbour", "Key", "Elena"],
    });
  });

  it("sends a quoted passage alone, but nothing for an empty field", async () => {
    useChatStore.setState({ activeGroupId: "g1" });
    await render();
    await key("Enter");
    expect(core.commandsCalled()).not.toContain("chat_send_message");
    // The editor's selection bubble reaches the chat through this, as the app's listener passes it on.
    const { takeEditorAction } = await import("./editorActions");
    await act(async () =>
      takeEditorAction({
        action: "rewrite",
        text: "Rain fell.",
        from: 3,
        to: 13,
        sceneId: "s2",
        sceneName: "Scene 2",
        chapterName: "Storm",
      }),
    );
    expect(host.querySelector(".chat-selection")?.textContent).toContain("Storm, Scene 2");
    expect(field().textContent).toBe("Rewrite this passage");
    await act(async () => {
      field().textContent = "";
    });
    await key("Enter");
    await vi.waitFor(() => expect(core.argsOf("chat_send_message")).toHaveLength(1));
    expect(core.argsOf("chat_send_message")[0]?.message).toBe(
      "[SELECTED TEXT from Storm, Scene 2]\nRain fell.\n[END SELECTED TEXT]",
    );
    expect(chat().pendingSelections).toEqual([]);
  });

  it("takes the focus when a turn ends, but never from where the writer is typing", async () => {
    useChatStore.setState({ activeGroupId: "g1", isGenerating: true });
    await render();
    const manuscript = document.createElement("textarea");
    document.body.append(manuscript);
    manuscript.focus();
    await act(async () => useChatStore.setState({ isGenerating: false }));
    expect(document.activeElement).toBe(manuscript);
    manuscript.remove();
    await act(async () => useChatStore.setState({ isGenerating: true }));
    await act(async () => useChatStore.setState({ isGenerating: false }));
    expect(document.activeElement).toBe(field());
  });

  it("leaves the focus to the walkthrough that opens it", async () => {
    useChatStore.setState({ activeGroupId: "g1" });
    useNavigationStore.setState({ walkthroughRunning: true });
    try {
      await render();
      expect(document.activeElement).not.toBe(field());
    } finally {
      useNavigationStore.setState({ walkthroughRunning: false });
    }
  });

  it("keeps each conversation's unsent text", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      useChatStore.setState({ activeGroupId: "g1" });
      await render();
      await typeText("half a thought");
      await act(async () => vi.advanceTimersByTime(300));
      await act(async () => useChatStore.setState({ activeGroupId: "g2", messages: [] }));
      expect(field().textContent).toBe("");
      await act(async () => useChatStore.setState({ activeGroupId: "g1" }));
      expect(field().textContent).toBe("half a thought");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("messages", () => {
  it("shows model text as text: no element from raw HTML, no script link", async () => {
    useChatStore.setState({
      activeGroupId: "g1",
      messages: [
        record("m1", "user", "Hi <b>there</b>"),
        record(
          "m2",
          "assistant",
          'Look <img src=x onerror="window.hit=1"> here\n\n<script>window.hit=2</script>\n\n[bad](javascript:alert(1)) | a |\n\n| h |\n|---|\n| c |',
        ),
      ],
    });
    await render();
    expect(host.querySelector(".chat-messages img, .chat-messages script, .chat-messages b")).toBeNull();
    expect(host.textContent).toContain('<img src=x onerror="window.hit=1">');
    expect(host.textContent).toContain("<script>window.hit=2</script>");
    expect(host.querySelector(".chat-messages a")?.getAttribute("href")).toBeNull();
    expect(host.querySelector(".chat-md__table table")).not.toBeNull();
    expect((window as { hit?: number }).hit).toBeUndefined();
  });

  it("streams the answer with a cursor and offers to stop it", async () => {
    useChatStore.setState({ activeGroupId: "g1" });
    await render();
    await typeText("Write");
    await key("Enter");
    await vi.waitFor(() => expect(sendEvent).not.toBeNull());
    expect(host.querySelector(".chat-status")?.textContent).toContain("Analysing message...");
    await act(async () => sendEvent!("token", "Once"));
    await vi.waitFor(() =>
      expect(host.querySelector(".chat-message--streaming")?.textContent).toContain("Once▊"),
    );
    expect(host.querySelector(".chat-status")).toBeNull();
    await act(async () => buttons("■")[0].click());
    expect(host.textContent).toContain("(generation cancelled)");
    expect(buttons("■")).toHaveLength(0);
  });
});

describe("the error bar", () => {
  it.each([
    [TIMEOUT_TEXT, TIMEOUT_TEXT, true],
    [
      'Provider error: {"status":401,"unauthorized"}',
      "Authentication failed. Please check your API key in Settings.",
      true,
    ],
    ["x".repeat(310), "Something went wrong. Please try again.", false],
  ])("shows %j as %j", async (error, shown, retry) => {
    useChatStore.setState({
      error,
      lastFailedSend: retry
        ? { projectId: "p", message: "m", mentions: undefined, bookId: null, sceneId: null }
        : null,
    });
    await render();
    expect(host.querySelector(".chat-error__text")?.textContent).toBe(shown);
    expect(buttons("↻ Retry")).toHaveLength(retry ? 1 : 0);
    await act(async () => buttons("Dismiss")[0].click());
    expect(chat().error).toBeNull();
  });

  it("shows the test-credits notice instead of the error", async () => {
    useChatStore.setState({ error: "Provider error: your test credits have been used up" });
    await render();
    expect(host.textContent).toContain("Your test credits have been used up!");
    expect(host.querySelector(".chat-error")).toBeNull();
  });
});

describe("proposal cards", () => {
  const show = async (proposals: ToolProposal[]) => {
    useChatStore.setState({
      activeGroupId: "g1",
      messages: [record("m1", "assistant", composeMessageMetadata([], proposals, "Ideas.", [], "", 0))],
    });
    await render();
  };
  const p = (name: string, status = "proposed"): ToolProposal => ({
    tool_name: "create_item",
    arguments: { name, description: `About ${name}` },
    status,
  });

  it("counts included proposals in batch mode and keeps excluded ones visible", async () => {
    await show([p("Key"), p("Map", "dismissed"), p("Ring")]);
    expect(host.querySelector(".chat-batch-bar")?.textContent).toContain("2 of 3 included");
    expect(buttons("Accept All (2)")).toHaveLength(1);
    expect(buttons("Include")).toHaveLength(1);
    expect(buttons("Exclude")).toHaveLength(2);
    expect(buttons("Accept")).toHaveLength(0);
  });

  it("folds a dismissed card outside batch mode to a line that undoes it while the turn is open", async () => {
    await show([p("Key"), p("Map")]);
    expect(buttons("Accept")).toHaveLength(2);
    await act(async () => buttons("Dismiss")[1].click());
    await vi.waitFor(() => expect(host.querySelectorAll(".chat-card")).toHaveLength(1));
    expect(host.textContent).not.toContain("About Map");
    const line = () => host.querySelector(".chat-card__dismissed");
    expect(line()?.textContent).toBe("Dismissed: New Item — MapUndo");
    await act(async () => buttons("Undo")[0].click());
    await vi.waitFor(() => expect(host.querySelectorAll(".chat-card")).toHaveLength(2));
    expect(line()).toBeNull();
    // Once the conversation has gone on, the line stays but the dismissal is final.
    await act(async () => buttons("Dismiss")[1].click());
    await vi.waitFor(() => expect(line()).not.toBeNull());
    act(() =>
      useChatStore.setState((s) => ({ messages: [...s.messages, record("m2", "user", "Something else.")] })),
    );
    expect(line()?.textContent).toBe("Dismissed: New Item — Map");
  });

  it("asks before overwriting an existing entity", async () => {
    await show([{ ...p("Key", "error"), conflict: true, error_message: "Item 'Key' already exists" }]);
    expect(host.querySelector(".chat-badge")?.textContent).toBe("Exists");
    expect(host.textContent).toContain(
      "Item 'Key' already exists Click Overwrite to replace the existing content.",
    );
    await act(async () => buttons("Overwrite")[0].click());
    expect(host.textContent).toContain("This will overwrite the existing content for Key. Continue?");
    expect(buttons("Cancel")).toHaveLength(1);
  });
});
