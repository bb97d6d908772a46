// The cards of one message: results first, then the proposals by group, and
// the batch bar when three or more wait for a decision.
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { holdFocusIn } from "../shell/focus/layers";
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
import { batchCounts, isBatchMode, planCards } from "./proposals";
import { ProseCard } from "./ProseCard";
import { ResultCard } from "./ResultCard";
import type { ToolProposal, ToolResult } from "./types";

/** The batch bar goes once all are decided; the focus stays with the message's cards. */
function keepFocusOnCards(button: HTMLElement, decided: Promise<unknown>): void {
  const cards = button.closest<HTMLElement>(".chat-cards");
  if (cards) void decided.finally(() => holdFocusIn(cards));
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
  if (proposals.length === 0) return null;
  const batch = isBatchMode(proposals);
  const counts = batchCounts(proposals);
  const shown = (p: ToolProposal) => batch || p.status !== "dismissed";
  return (
    <div className="chat-cards">
      {planCards(proposals).map((plan) => {
        if (plan.kind === "group") {
          const primary = proposals[plan.primary];
          if (!shown(primary)) return null;
          const members = [plan.primary, ...plan.relationships];
          return (
            <GroupCard
              key={`g${plan.primary}`}
              primary={primary}
              relationships={plan.relationships.map((j) => proposals[j])}
              batch={batch}
              live={live}
              handlers={{
                onAccept: () => acceptGroup(projectId, messageId, plan.primary, plan.relationships),
                onDismiss: () => void dismissGroup(projectId, messageId, members),
                onInclude: () => void includeGroup(projectId, messageId, members),
              }}
            />
          );
        }
        const p = proposals[plan.index];
        if (!shown(p)) return null;
        const handlers = {
          onAccept: () => acceptProposal(projectId, messageId, plan.index),
          onDismiss: () => void dismissProposal(projectId, messageId, plan.index),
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
