// The chat panel's state and the actions that talk to the core: conversations,
// messages, the live turn, the composer's selections and drafts, ratings.
import { create } from "zustand";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { useFocusStore } from "../shell/focusStore";
import { useNavigationStore } from "../shell/navigationStore";
import { registerProjectViewReset } from "../shell/projectViews";
import type { OutlinePreview } from "../manuscript/types";
import { chatCommands, feedbackCommands } from "./chatCommands";
import { buildHistory, buildRetryHistory } from "./history";
import { parseMessageMetadata } from "./messageMetadata";
import { reloadAfterTurn } from "./projectReload";
import { failureText, streamChat, type StreamCallbacks } from "./streamChat";
import type {
  ChatGroup,
  ChatMessageRecord,
  ContextUsage,
  FailedSend,
  MemoryNotification,
  PendingSelection,
  PipelineTrace,
  Rating,
  StreamingAnswer,
} from "./types";

export const NEW_CONVERSATION = "New conversation";
export const READ_TOOLS: ReadonlySet<string> = new Set([
  "read_entity",
  "list_entities",
  "read_manuscript",
  "search_manuscript",
  "read_outline",
  "read_world_building",
  "read_story_bible",
]);
export const MEMORY_NOTICE_MS = 6000;
const BASE_CONTEXT = 8000;
const BUDGET = 128000;

type Fields = {
  groups: ChatGroup[];
  activeGroupId: string | null;
  messages: ChatMessageRecord[];
  isGenerating: boolean;
  streaming: StreamingAnswer | null;
  error: string | null;
  lastFailedSend: FailedSend | null;
  lastTrace: PipelineTrace | null;
  pendingSelections: PendingSelection[];
  sentSelectionsMap: Record<string, PendingSelection[]>;
  memoryNotification: MemoryNotification | null;
  contextUsage: ContextUsage | null;
  draftMessages: Record<string, string>;
  prefillPrompt: string | null;
  messageFeedback: Record<string, Rating>;
};

type Actions = {
  loadGroups: (projectId: string) => Promise<void>;
  selectGroup: (projectId: string, groupId: string) => Promise<void>;
  newGroup: (projectId: string, name?: string) => Promise<string | null>;
  renameGroup: (projectId: string, id: string, name: string) => Promise<void>;
  removeGroup: (projectId: string, id: string) => Promise<void>;
  sendMessage: (
    projectId: string,
    text: string,
    mentions?: string[],
    bookId?: string | null,
    sceneId?: string | null,
  ) => Promise<void>;
  retryLastMessage: () => void;
  editAndResend: (projectId: string, messageId: string, newText: string) => Promise<void>;
  cancelGeneration: () => void;
  clearError: () => void;
  clearMemoryNotification: () => void;
  setFeedback: (messageId: string, rating: Rating) => void;
  addSelection: (selection: PendingSelection) => void;
  removeSelection: (id: string) => void;
  clearSelections: () => void;
  setPrefillPrompt: (text: string | null) => void;
  setDraft: (groupId: string, text: string) => void;
  getDraft: (groupId: string) => string;
  /** Puts a changed message into the list (the caller stores it). */
  replaceMessage: (id: string, content: string) => void;
  reset: () => void;
};

export type ChatState = Fields & Actions;

const empty = (): Fields => ({
  groups: [],
  activeGroupId: null,
  messages: [],
  isGenerating: false,
  streaming: null,
  error: null,
  lastFailedSend: null,
  lastTrace: null,
  pendingSelections: [],
  sentSelectionsMap: {},
  memoryNotification: null,
  contextUsage: null,
  draftMessages: {},
  prefillPrompt: null,
  messageFeedback: {},
});

// The one live turn: its cancel function, its project, and whether it ran a tool that writes.
let cancelTurn: (() => void) | null = null;
let turnProject: string | null = null;
let wroteDuringTurn = false;
// Bumped by reset: callbacks of a turn started before it no longer touch the store.
let epoch = 0;
// The turn the panel shows. A turn that was stopped, timed out or failed may still
// deliver its stored answer, which is appended without touching a newer turn.
let turnSeq = 0;
let currentTurn = 0;
// The partial answer shown for a stopped turn, until the turn's stored answer replaces it.
let stoppedPartial: { turn: number; id: string } | null = null;
// Streamed pieces reach the panel once a frame, however fast they arrive.
let pendingText = "";
let pendingThinking = "";
let flushHandle: ReturnType<typeof setTimeout> | number | undefined;
const nextFrame = (f: () => void) =>
  typeof requestAnimationFrame === "function" ? requestAnimationFrame(f) : setTimeout(f, 16);
let memoryTimer: ReturnType<typeof setTimeout> | undefined;

const newAnswer = (status: string): StreamingAnswer => ({
  role: "assistant",
  content: "",
  thinking: "",
  status,
  route: null,
  toolProposals: [],
  toolActivities: [],
});

export function contextEstimate(messages: ChatMessageRecord[]): ContextUsage {
  const counted = messages.filter((m) => m.role === "user" || m.role === "assistant");
  return {
    usedChars: BASE_CONTEXT + counted.reduce((sum, m) => sum + m.content.length, 0),
    budgetChars: BUDGET,
    messageCount: counted.length,
  };
}

export function titleFrom(text: string): string {
  return text.length > 40 ? `${text.slice(0, 40)}...` : text;
}

export const useChatStore = create<ChatState>()((set, get) => {
  const patchStreaming = (change: (s: StreamingAnswer) => Partial<StreamingAnswer>) =>
    set((state) =>
      state.streaming ? { streaming: { ...state.streaming, ...change(state.streaming) } } : {},
    );

  /** Puts the pieces received since the last frame into the answer; every other change comes after them. */
  const flushPieces = () => {
    flushHandle = undefined;
    if (pendingText === "" && pendingThinking === "") return;
    const text = pendingText;
    const thinking = pendingThinking;
    pendingText = "";
    pendingThinking = "";
    patchStreaming((s) => ({
      content: s.content + text,
      thinking: s.thinking + thinking,
      ...(text !== "" ? { status: "" } : {}),
    }));
  };
  const dropPieces = () => {
    pendingText = "";
    pendingThinking = "";
  };
  const schedulePieces = () => {
    flushHandle ??= nextFrame(flushPieces);
  };

  // Runs when a turn is over, however it ended: reload what a writing tool may have changed.
  const turnEnded = (projectId: string) => {
    currentTurn = 0;
    cancelTurn = null;
    turnProject = null;
    if (wroteDuringTurn && !useWorkspaceStore.getState().isOutlinePreviewActive) reloadAfterTurn(projectId);
    wroteDuringTurn = false;
  };

  const callbacks = (
    projectId: string,
    turn: number,
    onAnswer: (content: string, messageId: string | null, route: StreamingAnswer["route"]) => void,
    failed: FailedSend,
  ): StreamCallbacks => {
    const mine = epoch;
    const live =
      <A extends unknown[]>(f: (...args: A) => void) =>
      (...args: A) => {
        if (epoch === mine && currentTurn === turn) f(...args);
      };
    const all: StreamCallbacks = {
      onStatus: (status) => patchStreaming(() => ({ status })),
      onRoute: (route) => patchStreaming(() => ({ route })),
      onTrace: (trace) => set({ lastTrace: trace }),
      onToken: (piece) => {
        pendingText += piece;
        schedulePieces();
      },
      onThinking: (piece) => {
        pendingThinking += piece;
        schedulePieces();
      },
      onToolProposals: (list) => patchStreaming((s) => ({ toolProposals: [...s.toolProposals, ...list] })),
      onToolActivity: (activity) => {
        if (!READ_TOOLS.has(activity.tool_name)) wroteDuringTurn = true;
        patchStreaming((s) => {
          const at = s.toolActivities.findIndex(
            (a) => a.tool_name === activity.tool_name && a.label === activity.label,
          );
          const toolActivities =
            at < 0
              ? [...s.toolActivities, activity]
              : s.toolActivities.map((a, i) => (i === at ? activity : a));
          return { toolActivities, status: "" };
        });
      },
      onMemorySaved: (content, category) => {
        set({ memoryNotification: { content, category, timestamp: Date.now() } });
        clearTimeout(memoryTimer);
        memoryTimer = setTimeout(() => set({ memoryNotification: null }), MEMORY_NOTICE_MS);
      },
      onContextUsage: (usedChars, budgetChars, messageCount) =>
        set({ contextUsage: { usedChars, budgetChars, messageCount } }),
      onOutlinePreview: (preview) => {
        try {
          useWorkspaceStore.getState().setOutlinePreview(preview as OutlinePreview);
          if (useFocusStore.getState().activePage !== "workspace")
            useNavigationStore.getState().setPage("workspace");
        } catch (failure) {
          console.error("Outline preview could not be shown:", failure);
        }
      },
      onDone: (content, messageId) => {
        const route = get().streaming?.route ?? null;
        set({ streaming: null, isGenerating: false });
        onAnswer(content, messageId, route);
        turnEnded(projectId);
      },
      onError: (text) => {
        set({ error: text, streaming: null, isGenerating: false, lastFailedSend: failed });
        turnEnded(projectId);
      },
    };
    const ordered = (name: string, f: (...args: unknown[]) => void) =>
      name === "onToken" || name === "onThinking"
        ? f
        : (...args: unknown[]) => {
            flushPieces();
            f(...args);
          };
    const wrapped = Object.fromEntries(
      Object.entries(all).map(([name, f]) => [name, live(ordered(name, f as (...args: unknown[]) => void))]),
    ) as StreamCallbacks;
    return {
      ...wrapped,
      onDone: (content, messageId) => {
        if (epoch !== mine) return;
        if (currentTurn === turn) all.onDone(content, messageId);
        // A stopped turn that had nothing to keep ends with an empty answer: no empty bubble for it.
        else if (content.trim() !== "") {
          const partial = stoppedPartial?.turn === turn ? stoppedPartial.id : null;
          if (partial === null) onAnswer(content, messageId, null);
          else {
            // The stored answer (marked as stopped) takes the place of the one shown when stopping.
            stoppedPartial = null;
            set((s) => ({
              messages: s.messages.map((m) =>
                m.id === partial ? { ...m, id: messageId ?? m.id, content } : m,
              ),
            }));
          }
        }
      },
    };
  };

  const startTurn = (projectId: string, start: (turn: number) => () => void) => {
    dropPieces();
    wroteDuringTurn = false;
    turnProject = projectId;
    currentTurn = ++turnSeq;
    cancelTurn = start(currentTurn);
  };

  const appendAnswer = (
    groupId: string,
    content: string,
    messageId: string | null,
    route: StreamingAnswer["route"],
  ) =>
    // An answer for a conversation that is no longer open shows when that one is opened again.
    set((s) =>
      s.activeGroupId !== groupId
        ? {}
        : {
            messages: [
              ...s.messages,
              {
                id: messageId ? messageId : `resp-${Date.now()}`,
                group_id: groupId,
                role: "assistant",
                content,
                token_count: null,
                created_at: new Date().toISOString(),
                write_action: route?.write_action ?? false,
                route_type: route?.task_type,
              },
            ],
          },
    );

  return {
    ...empty(),

    loadGroups: async (projectId) => {
      try {
        set({ groups: await chatCommands.listGroups(projectId) });
      } catch {
        // The list stays as it was.
      }
    },

    selectGroup: async (projectId, groupId) => {
      set({ activeGroupId: groupId, messages: [], error: null, messageFeedback: {}, contextUsage: null });
      try {
        const messages = await chatCommands.getMessages(projectId, groupId);
        if (get().activeGroupId !== groupId) return;
        set({ messages, contextUsage: contextEstimate(messages) });
      } catch (failure) {
        set({ error: failureText(failure) });
        return;
      }
      try {
        const rows = await feedbackCommands.getForGroup(projectId, groupId);
        if (get().activeGroupId !== groupId) return;
        set({ messageFeedback: Object.fromEntries(rows.map((r) => [r.message_id, r.rating])) });
      } catch {
        // Ratings are only shown; without them the buttons start unmarked.
      }
    },

    newGroup: async (projectId, name) => {
      try {
        const group = await chatCommands.createGroup(projectId, name ?? NEW_CONVERSATION);
        set((s) => ({
          groups: [group, ...s.groups],
          activeGroupId: group.id,
          messages: [],
          error: null,
          contextUsage: { usedChars: BASE_CONTEXT, budgetChars: BUDGET, messageCount: 0 },
        }));
        return group.id;
      } catch (failure) {
        set({ error: failureText(failure) });
        return null;
      }
    },

    renameGroup: async (projectId, id, name) => {
      try {
        await chatCommands.updateGroup(projectId, id, name);
        set((s) => ({ groups: s.groups.map((g) => (g.id === id ? { ...g, name } : g)) }));
      } catch (failure) {
        set({ error: failureText(failure) });
      }
    },

    removeGroup: async (projectId, id) => {
      try {
        await chatCommands.deleteGroup(projectId, id);
        set((s) => ({
          groups: s.groups.filter((g) => g.id !== id),
          ...(s.activeGroupId === id ? { activeGroupId: null, messages: [], contextUsage: null } : {}),
        }));
      } catch (failure) {
        set({ error: failureText(failure) });
      }
    },

    sendMessage: async (projectId, text, mentions, bookId, sceneId) => {
      set({ lastFailedSend: null });
      // Taken now: the composer clears them as soon as it has handed the message over.
      const selections = get().pendingSelections;
      let groupId = get().activeGroupId;
      if (!groupId) {
        groupId = await get().newGroup(projectId);
        if (!groupId) return;
      }
      const earlier = get().messages;
      const id = `temp-${Date.now()}`;
      set((s) => ({
        messages: [
          ...s.messages,
          {
            id,
            group_id: groupId,
            role: "user",
            content: text,
            token_count: null,
            created_at: new Date().toISOString(),
          },
        ],
        isGenerating: true,
        streaming: newAnswer("Analysing message..."),
        error: null,
        lastTrace: null,
        sentSelectionsMap:
          selections.length > 0 ? { ...s.sentSelectionsMap, [id]: selections } : s.sentSelectionsMap,
      }));
      chatCommands.addMessage(projectId, groupId, "user", text).catch(() => {});
      const failed: FailedSend = { projectId, message: text, mentions, bookId, sceneId };
      startTurn(projectId, (turn) =>
        streamChat(
          projectId,
          groupId,
          text,
          buildHistory(earlier),
          callbacks(
            projectId,
            turn,
            (content, messageId, route) => {
              appendAnswer(groupId, content, messageId, route);
              const group = get().groups.find((g) => g.id === groupId);
              if (group?.name === NEW_CONVERSATION)
                void get().renameGroup(projectId, groupId, route?.title ? route.title : titleFrom(text));
            },
            failed,
          ),
          bookId,
          sceneId,
          mentions && mentions.length > 0 ? mentions : null,
          useFocusStore.getState().activePage,
        ),
      );
    },

    retryLastMessage: () => {
      const failed = get().lastFailedSend;
      const groupId = get().activeGroupId;
      if (!failed || !groupId) return;
      const history = buildRetryHistory(get().messages);
      set({ error: null, lastFailedSend: null, isGenerating: true, streaming: newAnswer("Retrying...") });
      startTurn(failed.projectId, (turn) =>
        streamChat(
          failed.projectId,
          groupId,
          failed.message,
          history,
          callbacks(
            failed.projectId,
            turn,
            (content, messageId, route) => {
              if (content.trim() !== "") appendAnswer(groupId, content, messageId, route);
            },
            failed,
          ),
          failed.bookId,
          failed.sceneId,
          failed.mentions && failed.mentions.length > 0 ? failed.mentions : null,
          useFocusStore.getState().activePage,
        ),
      );
    },

    editAndResend: async (projectId, messageId, newText) => {
      const groupId = get().activeGroupId;
      const at = get().messages.findIndex((m) => m.id === messageId);
      if (!groupId || at < 0) return;
      if (!messageId.startsWith("temp-"))
        await chatCommands.deleteMessagesFrom(projectId, groupId, messageId).catch(() => {});
      set((s) => ({ messages: s.messages.slice(0, at), error: null, lastFailedSend: null }));
      await get().sendMessage(projectId, newText);
    },

    cancelGeneration: () => {
      flushPieces();
      const cancel = cancelTurn;
      const projectId = turnProject;
      const stopped = currentTurn;
      currentTurn = 0;
      cancel?.();
      const content = get().streaming?.content ?? "";
      const partialId = `partial-${Date.now()}`;
      stoppedPartial = content !== "" ? { turn: stopped, id: partialId } : null;
      set((s) => ({
        messages:
          content !== ""
            ? [
                ...s.messages,
                {
                  id: partialId,
                  group_id: s.activeGroupId ?? "",
                  role: "assistant",
                  content: `${content}\n\n*(generation cancelled)*`,
                  token_count: null,
                  created_at: new Date().toISOString(),
                },
              ]
            : s.messages,
        streaming: null,
        isGenerating: false,
      }));
      if (projectId) turnEnded(projectId);
      else cancelTurn = null;
    },

    clearError: () => set({ error: null, lastFailedSend: null }),
    clearMemoryNotification: () => {
      clearTimeout(memoryTimer);
      set({ memoryNotification: null });
    },
    setFeedback: (messageId, rating) =>
      set((s) => ({ messageFeedback: { ...s.messageFeedback, [messageId]: rating } })),

    addSelection: (selection) =>
      set((s) =>
        s.pendingSelections.some((p) => p.id === selection.id)
          ? {}
          : { pendingSelections: [...s.pendingSelections, selection] },
      ),
    removeSelection: (id) =>
      set((s) => ({ pendingSelections: s.pendingSelections.filter((p) => p.id !== id) })),
    clearSelections: () => set({ pendingSelections: [] }),
    setPrefillPrompt: (prefillPrompt) => set({ prefillPrompt }),
    setDraft: (groupId, text) => set((s) => ({ draftMessages: { ...s.draftMessages, [groupId]: text } })),
    getDraft: (groupId) => get().draftMessages[groupId] ?? "",

    replaceMessage: (id, content) =>
      set((s) => ({ messages: s.messages.map((m) => (m.id === id ? { ...m, content } : m)) })),

    reset: () => {
      // Stop listening first, so nothing of the old project's turn lands in the new state.
      epoch += 1;
      currentTurn = 0;
      stoppedPartial = null;
      dropPieces();
      const cancel = cancelTurn;
      cancelTurn = null;
      turnProject = null;
      cancel?.();
      wroteDuringTurn = false;
      clearTimeout(memoryTimer);
      set(empty());
    },
  };
});

registerProjectViewReset(() => useChatStore.getState().reset());

/** The proposals and results of a message, as the cards read them. */
export const messageMeta = (m: ChatMessageRecord) => parseMessageMetadata(m.content);
