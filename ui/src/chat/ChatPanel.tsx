// The chat panel at the right edge of the project window.
import { useEffect, useRef, useState } from "react";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { useFocusStore } from "../shell/focusStore";
import { useDialog } from "../shell/focus/useDialog";
import { useLayoutStore } from "../shell/layoutStore";
import type { ChatPlacement } from "../shell/panelLayout";
import { useSettingsStore } from "../settings/settingsStore";
import { feedbackCommands } from "./chatCommands";
import { ChatIcon } from "./ChatIcon";
import { ChatResizeHandle } from "./ChatResizeHandle";
import { useChatStore } from "./chatStore";
import { Composer } from "./Composer";
import { ConversationList } from "./ConversationList";
import { DebugReportBlock, type ReportState } from "./DebugReportBlock";
import { ErrorBanner } from "./ErrorBanner";
import { MemoryNotice } from "./MemoryNotice";
import { RetrievalNotice } from "./RetrievalNotice";
import { parseMessageMetadata } from "./messageMetadata";
import { MessageList } from "./MessageList";
import { TraceView } from "./TraceView";
import type { ChatMessageRecord } from "./types";
import { WelcomeBlock } from "./WelcomeBlock";
import "./chat.css";

export function chatAsMarkdown(messages: ChatMessageRecord[]): string {
  return messages
    .map((m) => `${m.role === "user" ? "Me" : "AI"}\n${parseMessageMetadata(m.content).text.trim()}\n`)
    .join("\n");
}

// The writer's openings already given the focus, across the panel's mountings.
let servedAsks = 0;

export function ChatPanel({ projectId, placement }: { projectId: string; placement?: ChatPlacement }) {
  const [listOpen, setListOpen] = useState(false);
  const [report, setReport] = useState<ReportState>("idle");
  const messages = useChatStore((s) => s.messages);
  // Only whether an answer is arriving: the panel around the list stays still while it grows.
  const streaming = useChatStore((s) => s.streaming !== null);
  const generating = useChatStore((s) => s.isGenerating);
  const lastTrace = useChatStore((s) => s.lastTrace);
  const provider = useSettingsStore((s) => s.settings.provider_type);
  const showTrace = useSettingsStore((s) => s.settings.show_trace);
  const connected = useSettingsStore((s) => s.providerConnected);
  const previewActive = useWorkspaceStore((s) => s.isOutlinePreviewActive);
  const chatWidth = useLayoutStore((s) => s.chatPanelWidth);
  const chat = useChatStore.getState;
  // Opened by the writer, by mouse or keys, the panel takes the focus to its message
  // field, so Escape closes it; restored or opened by the tour, it leaves it; closed,
  // it gives it to the button that opens it again.
  const asked = useLayoutStore((s) => s.chatFocusAsked);
  const served = useRef(asked);
  const [openedHere] = useState(
    () => asked > servedAsks || document.activeElement?.closest(".chat-open") != null,
  );
  const startOf = (root: HTMLElement) => root.querySelector<HTMLElement>("[data-region-start]");
  const panel = useDialog({
    modal: false,
    takeFocus: openedHere,
    onEscape: () => useLayoutStore.getState().setChatPanelOpen(false),
    initialFocus: startOf,
    returnFocus: () => document.querySelector<HTMLElement>(".chat-open"),
  });
  // Brought back from behind the scene-context panel, the panel was already there.
  useEffect(() => {
    servedAsks = Math.max(servedAsks, asked);
    if (asked === served.current) return;
    served.current = asked;
    const root = panel.current;
    if (root && !root.contains(document.activeElement)) (startOf(root) ?? root).focus();
  }, [asked, panel]);

  useEffect(() => {
    void useSettingsStore.getState().checkConnection();
    void chat().loadGroups(projectId);
    feedbackCommands.retryUnsent(projectId).catch(() => {});
  }, [projectId]);

  const disabled = provider === "none" || generating || !connected || previewActive;
  const empty = messages.length === 0 && !streaming;
  const send = (text: string, mentions: string[] | undefined) => {
    const focus = useFocusStore.getState();
    void chat().sendMessage(projectId, text, mentions, focus.bookId, focus.sceneId);
  };

  return (
    <div className="chat" ref={panel}>
      <ChatResizeHandle placement={placement ?? { mode: "side", width: chatWidth }} />
      <header className="chat__header">
        <button
          type="button"
          className={"icon-button" + (listOpen ? " is-active" : "")}
          title="Conversations"
          onClick={() => setListOpen(!listOpen)}
        >
          <ChatIcon name="list" />
        </button>
        <button
          type="button"
          className="button button--small"
          title="New conversation"
          onClick={() => {
            setListOpen(false);
            void chat().newGroup(projectId);
          }}
        >
          New
        </button>
        <span className="chat__spacer" />
        {messages.length > 0 && !generating && (
          <>
            <button
              type="button"
              className="icon-button"
              title="Copy chat as markdown"
              onClick={() => void navigator.clipboard?.writeText(chatAsMarkdown(messages)).catch(() => {})}
            >
              <ChatIcon name="copy" />
            </button>
            <button
              type="button"
              className="icon-button"
              title="Send debug report"
              onClick={() => setReport("confirm")}
            >
              <ChatIcon name="flag" />
            </button>
          </>
        )}
        {generating && (
          <button
            aria-label="Stop generating"
            type="button"
            className="icon-button chat__stop"
            title="Stop generating"
            onClick={() => chat().cancelGeneration()}
          >
            ■
          </button>
        )}
        <button
          type="button"
          className="icon-button"
          title="Close chat"
          aria-label="Close chat"
          onClick={() => useLayoutStore.getState().setChatPanelOpen(false)}
        >
          ✕
        </button>
      </header>
      <DebugReportBlock state={report} setState={setReport} />
      {listOpen && <ConversationList projectId={projectId} onClose={() => setListOpen(false)} />}
      {empty ? (
        // A tab stop of its own: in a short panel the welcome scrolls and may hold no control.
        <div className="chat-messages" tabIndex={0} role="region" aria-label="Welcome">
          <WelcomeBlock />
        </div>
      ) : (
        <MessageList
          after={
            <>
              <MemoryNotice />
              {showTrace && lastTrace && !generating && <TraceView trace={lastTrace} />}
            </>
          }
        />
      )}
      <RetrievalNotice />
      <ErrorBanner />
      <Composer
        projectId={projectId}
        disabled={disabled}
        reason={previewActive ? "outline_preview" : undefined}
        onSend={send}
      />
    </div>
  );
}
