// Thumbs up or down under an answer; a down rating is sent once a reason is chosen.
import { useState } from "react";
import { useProjectStore } from "../store/projectStore";
import { ChatIcon } from "./ChatIcon";
import { useChatStore } from "./chatStore";
import { FEEDBACK_REASONS, rateMessage } from "./feedback";
import type { ChatMessageRecord } from "./types";

export function FeedbackButtons({ message }: { message: ChatMessageRecord }) {
  const rating = useChatStore((s) => s.messageFeedback[message.id]);
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const [reasonsOpen, setReasonsOpen] = useState(false);
  return (
    <span className="chat-feedback">
      <button
        type="button"
        className={"icon-button" + (rating === "up" ? " is-active" : "")}
        title="Good response"
        aria-pressed={rating === "up"}
        onClick={() => {
          setReasonsOpen(false);
          void rateMessage(projectId, message, "up", null);
        }}
      >
        <ChatIcon name="thumbUp" />
      </button>
      <button
        type="button"
        className={"icon-button" + (rating === "down" ? " is-active is-down" : "")}
        title="Poor response"
        aria-pressed={rating === "down"}
        onClick={() => setReasonsOpen(rating === "down" ? !reasonsOpen : true)}
      >
        <ChatIcon name="thumbDown" />
      </button>
      {reasonsOpen && (
        <span className="chat-feedback__reasons" role="group" aria-label="What went wrong?">
          <span className="chat-feedback__title">What went wrong?</span>
          {FEEDBACK_REASONS.map(([id, text]) => (
            <button
              key={id}
              type="button"
              className="button button--small"
              onClick={() => {
                setReasonsOpen(false);
                void rateMessage(projectId, message, "down", id);
              }}
            >
              {text}
            </button>
          ))}
        </span>
      )}
    </span>
  );
}
