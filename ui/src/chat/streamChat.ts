// One turn of the assistant: starts it, hands each channel message to its
// callback in order, and gives up after five silent minutes.
import { Channel } from "../platform";
import { turnCommands } from "./chatCommands";
import type {
  ChatEvent,
  MessageInput,
  PipelineTrace,
  RouterDecision,
  ToolActivity,
  ToolProposal,
} from "./types";

export const INACTIVITY_MS = 300_000;
export const TIMEOUT_TEXT =
  "Response timed out — the backend may have encountered an internal error. Please try again.";

export type StreamCallbacks = {
  onStatus: (text: string) => void;
  onRoute: (route: RouterDecision | null) => void;
  onTrace: (trace: PipelineTrace) => void;
  onToken: (piece: string) => void;
  onThinking: (piece: string) => void;
  onToolProposals: (list: ToolProposal[]) => void;
  onToolActivity: (activity: ToolActivity) => void;
  onMemorySaved: (content: string, category: string) => void;
  onContextUsage: (used: number, budget: number, count: number) => void;
  onOutlinePreview: (preview: unknown) => void;
  onDone: (content: string, messageId: string | null) => void;
  onError: (text: string) => void;
};

/** The text of a rejected command: an error object's message, else the value as text. */
export function failureText(failure: unknown): string {
  if (
    failure &&
    typeof failure === "object" &&
    typeof (failure as { message?: unknown }).message === "string"
  )
    return (failure as { message: string }).message;
  return typeof failure === "string" ? failure : String(failure);
}

export function streamChat(
  projectId: string,
  groupId: string,
  message: string,
  history: MessageInput[],
  callbacks: StreamCallbacks,
  bookId?: string | null,
  sceneId?: string | null,
  mentions?: string[] | null,
  activePage?: string | null,
): () => void {
  let finished = false;
  let cancelled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let lastHeard = 0;

  const stopTimer = () => {
    clearTimeout(timer);
    timer = undefined;
  };
  // Each message only notes when it came; the one timer, when it wakes, waits
  // again for what is left, so a fast stream sets no timer per piece.
  const check = () => {
    timer = undefined;
    if (finished || cancelled) return;
    const now = Date.now();
    // A clock set back counts from now.
    lastHeard = Math.min(lastHeard, now);
    const left = lastHeard + INACTIVITY_MS - now;
    if (left > 0) {
      timer = setTimeout(check, left);
      return;
    }
    finished = true;
    callbacks.onError(TIMEOUT_TEXT);
  };
  const armTimer = () => {
    lastHeard = Date.now();
    timer ??= setTimeout(check, INACTIVITY_MS);
  };

  const channel = new Channel<ChatEvent>();
  channel.onmessage = (event) => {
    if (cancelled && event.type !== "done") return;
    if (event.type !== "token" && event.type !== "thinking") console.debug("[streamChat] event:", event.type);
    switch (event.type) {
      case "status":
        armTimer();
        return callbacks.onStatus(event.data);
      case "route":
        armTimer();
        return callbacks.onRoute(event.data);
      case "trace":
        armTimer();
        return callbacks.onTrace(event.data);
      case "token":
        armTimer();
        return callbacks.onToken(event.data);
      case "thinking":
        armTimer();
        return callbacks.onThinking(event.data);
      case "tool_proposals":
        armTimer();
        return callbacks.onToolProposals(event.data);
      case "tool_activity":
        armTimer();
        return callbacks.onToolActivity(event.data);
      case "memory_saved":
        armTimer();
        return callbacks.onMemorySaved(event.data.content, event.data.category);
      case "context_usage":
        armTimer();
        return callbacks.onContextUsage(
          event.data.used_chars,
          event.data.budget_chars,
          event.data.message_count,
        );
      case "outline_preview":
        armTimer();
        return callbacks.onOutlinePreview(event.data);
      case "done":
        finished = true;
        stopTimer();
        return callbacks.onDone(event.data.content, event.data.message_id);
      case "error":
        finished = true;
        stopTimer();
        return callbacks.onError(event.data);
    }
  };

  armTimer();
  turnCommands
    .send(
      {
        projectId,
        groupId,
        message,
        history,
        bookId: bookId ?? null,
        sceneId: sceneId ?? null,
        mentions: mentions ?? null,
        activePage: activePage ?? null,
      },
      channel,
    )
    .catch((failure: unknown) => {
      if (finished || cancelled) return;
      finished = true;
      stopTimer();
      callbacks.onError(failureText(failure));
    });

  return () => {
    cancelled = true;
    finished = true;
    stopTimer();
    turnCommands.cancel().catch(() => {});
  };
}
