// A new entity together with the relationships that name it: one decision for all.
import { CardIcon } from "./CardIcon";
import { ConflictText } from "./EntityCard";
import { ProposalButtons, type CardHandlers } from "./ProposalButtons";
import { acceptedBadge, cardFields, toolTitle } from "./proposals";
import type { ToolProposal } from "./types";

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function GroupCard({
  primary,
  relationships,
  batch,
  live,
  handlers,
}: {
  primary: ToolProposal;
  relationships: ToolProposal[];
  batch: boolean;
  live: boolean;
  handlers: CardHandlers;
}) {
  const { title, icon } = toolTitle(primary.tool_name);
  const members = [primary, ...relationships];
  const failed = members.filter((m) => m.status === "error");
  const hasRelationships = relationships.length > 0;
  let badge: string | null = null;
  if (members.every((m) => m.status === "accepted")) badge = acceptedBadge(primary.tool_name);
  else if (primary.status === "dismissed") badge = "Excluded";
  else if (primary.status === "error" && primary.conflict) badge = "Exists";
  else if (failed.length > 0) badge = "Failed";
  const errors = failed.map((m) => m.error_message ?? "").join("; ");
  // A group whose entity succeeded but a relationship failed offers Retry for the whole group.
  const status = primary.status === "accepted" && failed.length > 0 ? "error" : primary.status;
  return (
    <div className="chat-card chat-card--group" data-status={primary.status}>
      <div className="chat-card__head">
        <CardIcon name={icon} />
        <span className="chat-card__title">{title}</span>
        {badge && <span className={`chat-badge chat-badge--${primary.status}`}>{badge}</span>}
      </div>
      {primary.status !== "dismissed" && (
        <dl className="chat-card__fields">
          {cardFields(primary.tool_name, primary.arguments).map((f) => (
            <div key={f.key} className="chat-card__field">
              <dt>{f.label}</dt>
              <dd>{f.value}</dd>
            </div>
          ))}
        </dl>
      )}
      {hasRelationships && (
        <div className="chat-card__relationships">
          <span className="chat-card__label">Relationships</span>
          {relationships.map((r, i) => (
            <div key={i} className="chat-card__relationship">
              {str(r.arguments.character_a)} ↔ {str(r.arguments.character_b)}
              {str(r.arguments.label) && <span className="chat-card__muted"> {str(r.arguments.label)}</span>}
              {r.status === "accepted" && <span className="chat-badge chat-badge--accepted">Added</span>}
              {r.status === "error" && <span className="chat-badge chat-badge--error">Failed</span>}
            </div>
          ))}
        </div>
      )}
      {errors !== "" &&
        (primary.conflict ? <ConflictText message={errors} /> : <p className="chat-card__error">{errors}</p>)}
      <ProposalButtons
        state={{ status, conflict: primary.conflict === true, batch, live }}
        handlers={{
          ...handlers,
          entityName: str(primary.arguments.name),
          acceptLabel: hasRelationships ? "Accept All" : "Accept",
          overwriteLabel: hasRelationships ? "Overwrite & Add Relationships" : "Overwrite",
        }}
      />
    </div>
  );
}
