// Every bridge call of the chat panel: positional arguments in, one command
// with a camelCase argument object out. A renamed core command is mended here.
import { Channel, invoke as platformInvoke } from "../platform";
import type { Invoke } from "../shell/commands";
import type {
  CanonEntitySuggestion,
  ChatEvent,
  ChatGroup,
  ChatMessageRecord,
  MessageFeedback,
  MessageInput,
  ToolArguments,
  ToolResult,
} from "./types";

export type SendArgs = {
  projectId: string;
  groupId: string;
  message: string;
  history: MessageInput[];
  bookId: string | null;
  sceneId: string | null;
  mentions: string[] | null;
  activePage: string | null;
};

export function makeChatCommands(invoke: Invoke) {
  const chatCommands = {
    listGroups: (projectId: string) => invoke<ChatGroup[]>("list_chat_groups", { projectId }),
    createGroup: (projectId: string, name: string, category = "brainstorm") =>
      invoke<ChatGroup>("create_chat_group", { projectId, name, category }),
    updateGroup: (projectId: string, id: string, name: string) =>
      invoke<null>("update_chat_group", { projectId, id, name }),
    deleteGroup: (projectId: string, id: string) => invoke<null>("delete_chat_group", { projectId, id }),
    getMessages: (projectId: string, groupId: string) =>
      invoke<ChatMessageRecord[]>("get_chat_messages", { projectId, groupId }),
    addMessage: (projectId: string, groupId: string, role: string, content: string, tokenCount?: number) =>
      invoke<ChatMessageRecord>("add_chat_message", {
        projectId,
        groupId,
        role,
        content,
        tokenCount: tokenCount ?? null,
      }),
    deleteMessagesFrom: (projectId: string, groupId: string, fromMessageId: string) =>
      invoke<null>("delete_messages_from", { projectId, groupId, fromMessageId }),
    updateMessageContent: (projectId: string, messageId: string, content: string) =>
      invoke<null>("update_chat_message_content", { projectId, messageId, content }),
  };

  const turnCommands = {
    send: (args: SendArgs, onEvent: Channel<ChatEvent>) =>
      invoke<null>("chat_send_message", { ...args, onEvent }),
    cancel: () => invoke<null>("chat_cancel_generation"),
  };

  const proposalCommands = {
    executeToolCall: (
      projectId: string,
      toolName: string,
      args: ToolArguments,
      bookId: string | null,
      sceneId: string | null,
    ) => invoke<ToolResult>("execute_tool_call", { projectId, toolName, arguments: args, bookId, sceneId }),
    executeBatch: (
      projectId: string,
      proposals: Array<{ tool_name: string; arguments: ToolArguments }>,
      bookId: string | null,
      sceneId: string | null,
    ) => invoke<Array<ToolResult | null>>("execute_batch", { projectId, proposals, bookId, sceneId }),
    updateSceneStatus: (projectId: string, id: string, status: string) =>
      invoke<null>("update_scene_status", { projectId, id, status }),
  };

  const feedbackCommands = {
    set: (
      projectId: string,
      messageId: string,
      rating: string,
      category: string | null,
      routeType: string | null,
      model: string | null,
      provider: string | null,
      toolsUsed: string[],
      hadSelections: boolean,
      hadMentions: boolean,
    ) =>
      invoke<null>("set_message_feedback", {
        projectId,
        messageId,
        rating,
        category,
        routeType,
        model,
        provider,
        toolsUsed,
        hadSelections,
        hadMentions,
      }),
    get: (projectId: string, messageId: string) =>
      invoke<MessageFeedback | null>("get_message_feedback", { projectId, messageId }),
    getForGroup: (projectId: string, groupId: string) =>
      invoke<MessageFeedback[]>("get_group_feedback", { projectId, groupId }),
    retryUnsent: (projectId: string) => invoke<number>("retry_unsent_feedback", { projectId }),
  };

  const debugReportCommands = {
    send: (payload: unknown) => invoke<null>("send_debug_report", { payload }),
  };

  const mentionCommands = {
    suggest: (projectId: string, query: string) =>
      invoke<CanonEntitySuggestion[]>("suggest_canon_entities", { projectId, query }),
  };

  const appCommands = {
    getAppVersion: () => invoke<string>("get_app_version"),
  };

  return {
    chatCommands,
    turnCommands,
    proposalCommands,
    feedbackCommands,
    debugReportCommands,
    mentionCommands,
    appCommands,
  };
}

export const {
  chatCommands,
  turnCommands,
  proposalCommands,
  feedbackCommands,
  debugReportCommands,
  mentionCommands,
  appCommands,
} = makeChatCommands(platformInvoke);
