// A card for one proposed change to the story bible or the outline.
import { CardIcon } from "./CardIcon";
import { ProposalButtons, type CardHandlers } from "./ProposalButtons";
import { acceptedBadge, cardFields, toolTitle } from "./proposals";
import type { ToolProposal } from "./types";

export function statusBadge(p: ToolProposal): string | null {
  if (p.status === "accepted") return acceptedBadge(p.tool_name);
  if (p.status === "dismissed") return "Excluded";
  if (p.status === "error") return p.conflict ? "Exists" : "Failed";
  return null;
}

export function ConflictText({ message }: { message: string }) {
  return (
    <p className="chat-card__error">
      {message} Click <strong>Overwrite</strong> to replace the existing content.
    </p>
  );
}

export function EntityCard({
  proposal,
  batch,
  live,
  handlers,
}: {
  proposal: ToolProposal;
  batch: boolean;
  live: boolean;
  handlers: CardHandlers;
}) {
  const { title, icon } = toolTitle(proposal.tool_name);
  const badge = statusBadge(proposal);
  const name = typeof proposal.arguments.name === "string" ? proposal.arguments.name : undefined;
  return (
    <div className="chat-card" data-status={proposal.status}>
      <div className="chat-card__head">
        <CardIcon name={icon} />
        <span className="chat-card__title">{title}</span>
        {badge && <span className={`chat-badge chat-badge--${proposal.status}`}>{badge}</span>}
      </div>
      {proposal.status !== "dismissed" && (
        <dl className="chat-card__fields">
          {cardFields(proposal.tool_name, proposal.arguments).map((f) => (
            <div key={f.key} className="chat-card__field">
              <dt>{f.label}</dt>
              <dd>{f.value}</dd>
            </div>
          ))}
        </dl>
      )}
      {proposal.status === "error" &&
        (proposal.conflict ? (
          <ConflictText message={proposal.error_message ?? ""} />
        ) : (
          <p className="chat-card__error">{proposal.error_message}</p>
        ))}
      <ProposalButtons
        state={{ status: proposal.status, conflict: proposal.conflict === true, batch, live }}
        handlers={{ ...handlers, entityName: name }}
      />
    </div>
  );
}
