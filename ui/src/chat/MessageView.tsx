// One stored message of the conversation.
import { memo, useState } from "react";
import { isLockedStatus } from "../manuscript/editor/chapterDocument";
import { useEditorStore } from "../manuscript/editor/editorStore";
import { useProjectStore } from "../store/projectStore";
import { applyToEditor, canApply } from "./applyToEditor";
import { useChatStore } from "./chatStore";
import { EditBox } from "./EditBox";
import { FeedbackButtons } from "./FeedbackButtons";
import { parseMessageMetadata } from "./messageMetadata";
import { ProposalCards, ResultCards } from "./ProposalCards";
import { SafeMarkdown } from "./SafeMarkdown";
import { ThinkingBlock } from "./ThinkingBlock";
import type { ChatMessageRecord, PendingSelection } from "./types";
import { UserMessageBody } from "./UserMessageBody";

function UserMessage({ message, generating }: { message: ChatMessageRecord; generating: boolean }) {
  const [editing, setEditing] = useState(false);
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  if (editing)
    return (
      <EditBox
        initial={message.content}
        onCancel={() => setEditing(false)}
        onSend={(text) => {
          setEditing(false);
          if (projectId) void useChatStore.getState().editAndResend(projectId, message.id, text);
        }}
      />
    );
  return (
    <>
      <UserMessageBody content={message.content} />
      {!generating && (
        <div className="chat-message__actions">
          <button type="button" className="link-button" title="Edit message" onClick={() => setEditing(true)}>
            Edit
          </button>
        </div>
      )}
    </>
  );
}

function AssistantMessage({
  message,
  selections,
}: {
  message: ChatMessageRecord;
  selections: PendingSelection[] | undefined;
}) {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const bookLocked = useEditorStore((s) => isLockedStatus(s.book?.status));
  const [applied, setApplied] = useState(false);
  const [copied, setCopied] = useState(false);
  const meta = parseMessageMetadata(message.content);
  const hasText = meta.text.trim() !== "";
  const applicable = canApply({
    text: meta.text,
    writeAction: message.write_action,
    hasProposals: meta.proposals.length > 0,
    bookLocked,
  });
  return (
    <>
      <ResultCards results={meta.results} />
      {meta.thinking !== "" && (
        <ThinkingBlock label={`Thought for ${meta.thinkingDurationSecs}s`} thinking={meta.thinking} />
      )}
      {projectId && (
        <ProposalCards projectId={projectId} messageId={message.id} proposals={meta.proposals} live={true} />
      )}
      {hasText && <SafeMarkdown text={meta.text} />}
      {hasText && (
        <div className="chat-message__actions">
          <button
            type="button"
            className="link-button"
            onClick={() =>
              void navigator.clipboard?.writeText(meta.text).then(
                () => setCopied(true),
                () => {},
              )
            }
          >
            {copied ? "Copied!" : "Copy"}
          </button>
          {message.id && <FeedbackButtons message={message} />}
          {applicable && projectId && (
            <button
              type="button"
              className="link-button"
              title={applied ? "Changes already applied" : "Review changes in editor"}
              disabled={applied}
              onClick={() => {
                setApplied(true);
                void applyToEditor(projectId, meta.text, selections?.length === 1 ? selections[0] : null);
              }}
            >
              {applied ? "Applied" : "Apply to Editor"}
            </button>
          )}
        </div>
      )}
    </>
  );
}

export const MessageView = memo(function MessageView({
  message,
  generating,
  selectionsBefore,
}: {
  message: ChatMessageRecord;
  generating: boolean;
  /** The selections sent with the user message this answer replies to. */
  selectionsBefore?: PendingSelection[];
}) {
  const user = message.role === "user";
  return (
    <article
      className={`chat-message chat-message--${user ? "user" : "assistant"}`}
      data-message-id={message.id}
    >
      <span className="chat-message__badge">{user ? "You" : "AI"}</span>
      <div className="chat-message__body">
        {user ? (
          <UserMessage message={message} generating={generating} />
        ) : (
          <AssistantMessage message={message} selections={selectionsBefore} />
        )}
      </div>
    </article>
  );
});
