// The answer while it arrives: status, tool activity, thinking, cards, text.
import { memo, useEffect, useRef, useState } from "react";
import { useProjectStore } from "../store/projectStore";
import { ProposalCards } from "./ProposalCards";
import { growingBlocks, SafeMarkdown } from "./SafeMarkdown";
import { ThinkingBlock } from "./ThinkingBlock";
import type { StreamingAnswer, ToolActivity } from "./types";

function activityGlyph(status: string): string {
  if (status === "running") return "⟳";
  if (status === "done") return "✓";
  if (status === "queued") return "◇";
  return "✗";
}

function ActivityCard({ activity }: { activity: ToolActivity }) {
  return (
    <div className={`chat-activity chat-activity--${activity.status}`}>
      <span className="chat-activity__glyph" aria-hidden="true">
        {activityGlyph(activity.status)}
      </span>
      <span>{activity.label}</span>
    </div>
  );
}

/** Whole seconds from the first thinking piece to the first text, on a clock ticking each second. */
function useThinkingSeconds(thinking: boolean, answering: boolean): number {
  const started = useRef<number | null>(null);
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (!thinking) return;
    started.current ??= Date.now();
    if (answering) return;
    const tick = setInterval(
      () => setSeconds(Math.round((Date.now() - (started.current ?? Date.now())) / 1000)),
      1000,
    );
    return () => clearInterval(tick);
  }, [thinking, answering]);
  useEffect(() => {
    if (answering && started.current !== null) setSeconds(Math.round((Date.now() - started.current) / 1000));
  }, [answering]);
  return seconds;
}

const FinishedBlock = memo(SafeMarkdown);
const CURSOR = <span className="chat-cursor">▊</span>;

/**
 * The text so far. Each finished block is parsed once; only the block being
 * written is parsed again with each piece, and only the last blocks are cut
 * again, so a long answer stays smooth.
 */
function StreamingText({ text }: { text: string }) {
  const [cut] = useState(growingBlocks);
  const blocks = cut(text);
  const writing = blocks.pop() ?? "";
  return (
    <div className="chat-md-stream">
      {blocks.map((block, i) => (block.trim() === "" ? null : <FinishedBlock key={i} text={block} />))}
      <SafeMarkdown text={writing} after={CURSOR} live={true} />
    </div>
  );
}

export function StreamingMessage({ answer }: { answer: StreamingAnswer }) {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const hasText = answer.content !== "";
  const seconds = useThinkingSeconds(answer.thinking !== "", hasText);
  const status = answer.status && !hasText && (
    <p className="chat-status" role="status">
      <span className="chat-status__dot" aria-hidden="true" /> {answer.status}
    </p>
  );
  const activities = answer.toolActivities.length > 0;
  return (
    <article className="chat-message chat-message--assistant chat-message--streaming" aria-busy="true">
      <span className="chat-message__badge">AI</span>
      <div className="chat-message__body">
        {!activities && status}
        {answer.toolActivities.map((a, i) => (
          <ActivityCard key={`${a.tool_name}:${a.label}:${i}`} activity={a} />
        ))}
        {activities && status}
        {answer.thinking !== "" && (
          <ThinkingBlock
            label={hasText ? `Thought for ${seconds}s` : "Thinking…"}
            thinking={answer.thinking}
          />
        )}
        {projectId && (
          <ProposalCards projectId={projectId} messageId="" proposals={answer.toolProposals} live={false} />
        )}
        {hasText && <StreamingText text={answer.content} />}
      </div>
    </article>
  );
}
