// The cards of one message: results first, then the proposals by group, and
// the batch bar when three or more wait for a decision.
import { useEffect, useRef } from "react";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { focusLost, holdFocusIn } from "../shell/focus/layers";
import { useChatStore } from "./chatStore";
import { EntityCard } from "./EntityCard";
import { GroupCard } from "./GroupCard";
import {
  acceptAll,
  acceptGroup,
  acceptProposal,
  dismissAll,
  dismissGroup,
  dismissProposal,
  editProposalContent,
  includeGroup,
  includeProposal,
} from "./proposalActions";
import { batchCounts, isBatchMode, planCards, toolTitle } from "./proposals";
import { ProseCard } from "./ProseCard";
import { ResultCard } from "./ResultCard";
import type { ToolProposal, ToolResult } from "./types";

/** The batch bar goes once all are decided; the focus stays with the message's cards. */
function keepFocusOnCards(button: HTMLElement, decided: Promise<unknown>): void {
  const cards = button.closest<HTMLElement>(".chat-cards");
  if (cards) void decided.finally(() => holdFocusIn(cards));
}

/** What a dismissed card proposed, as its line in the conversation names it. */
export function dismissedText(p: ToolProposal): string {
  const { title } = toolTitle(p.tool_name);
  const name = typeof p.arguments.name === "string" ? p.arguments.name.trim() : "";
  return `Dismissed: ${title}${name ? ` — ${name}` : ""}`;
}

// Cards the writer dismissed in this visit: their line takes the focus the card had.
const justDismissed = new Set<string>();

/**
 * A dismissed card leaves a line in the conversation; while its turn is the
 * last one, the writer can take the dismissal back.
 */
function DismissedLine({
  id,
  proposal,
  open,
  onUndo,
}: {
  id: string;
  proposal: ToolProposal;
  open: boolean;
  onUndo: () => void;
}) {
  const undo = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!justDismissed.delete(id)) return;
    if (focusLost() || document.activeElement?.closest(".chat-card") == null) undo.current?.focus();
  }, [id]);
  return (
    <p className="chat-card__dismissed">
      <span>{dismissedText(proposal)}</span>
      {open && (
        <button ref={undo} type="button" className="link-button" onClick={onUndo}>
          Undo
        </button>
      )}
    </p>
  );
}

export function ResultCards({ results }: { results: ToolResult[] }) {
  const previewActive = useWorkspaceStore((s) => s.isOutlinePreviewActive);
  const ordered = [
    ...results.filter((r) => r.entity_type === "outline_preview"),
    ...results.filter((r) => r.entity_type !== "outline_preview"),
  ];
  return (
    <>
      {ordered.map((r, i) => (
        <ResultCard key={i} result={r} previewActive={previewActive} />
      ))}
    </>
  );
}

export function ProposalCards({
  projectId,
  messageId,
  proposals,
  live,
}: {
  projectId: string;
  messageId: string;
  proposals: ToolProposal[];
  /** Cards of an answer still streaming are drawn, but act on nothing. */
  live: boolean;
}) {
  // The turn is open while its answer is the conversation's last word.
  const open = useChatStore((s) => live && !s.isGenerating && s.messages.at(-1)?.id === messageId);
  if (proposals.length === 0) return null;
  const batch = isBatchMode(proposals);
  const counts = batchCounts(proposals);
  const shown = (p: ToolProposal) => batch || p.status !== "dismissed";
  const dismissedLine = (key: string, p: ToolProposal, undo: () => void) => (
    <DismissedLine key={key} id={`${messageId}:${key}`} proposal={p} open={open} onUndo={undo} />
  );
  const dismissing = (key: string, dismiss: () => void) => () => {
    justDismissed.add(`${messageId}:${key}`);
    dismiss();
  };
  return (
    <div className="chat-cards">
      {planCards(proposals).map((plan) => {
        if (plan.kind === "group") {
          const primary = proposals[plan.primary];
          const members = [plan.primary, ...plan.relationships];
          const key = `g${plan.primary}`;
          if (!shown(primary))
            return dismissedLine(key, primary, () => void includeGroup(projectId, messageId, members));
          return (
            <GroupCard
              key={`g${plan.primary}`}
              primary={primary}
              relationships={plan.relationships.map((j) => proposals[j])}
              batch={batch}
              live={live}
              handlers={{
                onAccept: () => acceptGroup(projectId, messageId, plan.primary, plan.relationships),
                onDismiss: dismissing(key, () => void dismissGroup(projectId, messageId, members)),
                onInclude: () => void includeGroup(projectId, messageId, members),
              }}
            />
          );
        }
        const p = proposals[plan.index];
        const key = String(plan.index);
        if (!shown(p))
          return dismissedLine(key, p, () => void includeProposal(projectId, messageId, plan.index));
        const handlers = {
          onAccept: () => acceptProposal(projectId, messageId, plan.index),
          onDismiss: dismissing(key, () => void dismissProposal(projectId, messageId, plan.index)),
          onInclude: () => void includeProposal(projectId, messageId, plan.index),
        };
        return plan.kind === "prose" ? (
          <ProseCard
            key={plan.index}
            proposal={p}
            batch={batch}
            live={live}
            handlers={handlers}
            onEdit={(text) => void editProposalContent(projectId, messageId, plan.index, text)}
          />
        ) : (
          <EntityCard key={plan.index} proposal={p} batch={batch} live={live} handlers={handlers} />
        );
      })}
      {batch && counts.included > 0 && (
        <div className="chat-batch-bar">
          <span>
            {counts.included} of {counts.total} included
          </span>
          <button
            type="button"
            className="button button--small button--primary"
            disabled={!live}
            onClick={(e) => {
              keepFocusOnCards(e.currentTarget, acceptAll(projectId, messageId));
            }}
          >
            Accept All ({counts.included})
          </button>
          <button
            type="button"
            className="button button--small"
            disabled={!live}
            onClick={(e) => {
              keepFocusOnCards(e.currentTarget, dismissAll(projectId, messageId));
            }}
          >
            Dismiss All
          </button>
        </div>
      )}
    </div>
  );
}
