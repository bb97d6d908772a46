// A card for proposed prose: a preview of the text, copy, and edits before accepting.
import { useEffect, useRef, useState } from "react";
import { CardIcon } from "./CardIcon";
import { ProposalButtons, type CardHandlers } from "./ProposalButtons";
import { cut, toolTitle } from "./proposals";
import { SafeMarkdown } from "./SafeMarkdown";
import type { ToolProposal } from "./types";

const PREVIEW = 500;
const str = (v: unknown) => (typeof v === "string" ? v : "");

function badgeOf(p: ToolProposal): string | null {
  if (p.status === "accepted") return "Saved";
  if (p.status === "dismissed") return "Excluded";
  if (p.status === "error") return "Failed";
  return null;
}

export function ProseCard({
  proposal,
  batch,
  live,
  handlers,
  onEdit,
}: {
  proposal: ToolProposal;
  batch: boolean;
  live: boolean;
  handlers: CardHandlers;
  onEdit: (text: string) => void;
}) {
  const { title, icon } = toolTitle(proposal.tool_name);
  const args = proposal.arguments;
  const content = str(args.content);
  const [expanded, setExpanded] = useState(false);
  const [copied, setCopied] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const badge = badgeOf(proposal);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [editing]);

  const copy = () => {
    void navigator.clipboard?.writeText(content).then(
      () => setCopied(true),
      () => {},
    );
  };
  let heading = title;
  if (str(args.chapter_name)) heading += ` — ${str(args.chapter_name)}`;
  if (args.scene_number !== undefined && args.scene_number !== null)
    heading += ` (Scene ${String(args.scene_number)})`;

  return (
    <div className="chat-card chat-card--prose" data-status={proposal.status}>
      <div className="chat-card__head">
        <CardIcon name={icon} />
        <span className="chat-card__title">{heading}</span>
        {badge && <span className={`chat-badge chat-badge--${proposal.status}`}>{badge}</span>}
      </div>
      {proposal.status !== "dismissed" && (
        <>
          {str(args.synopsis) && (
            <p className="chat-card__line">
              <span className="chat-card__label">Synopsis:</span> {str(args.synopsis)}
            </p>
          )}
          {str(args.insert_after) && (
            <p className="chat-card__line">
              <span className="chat-card__label">Insert after:</span> "{cut(str(args.insert_after), 80)}"
            </p>
          )}
          <div className="chat-card__toolbar">
            {editing === null ? (
              <>
                <button
                  type="button"
                  className="icon-button"
                  title={copied ? "Copied!" : "Copy"}
                  onClick={copy}
                >
                  {copied ? "Copied!" : "Copy"}
                </button>
                {proposal.status === "proposed" && live && (
                  <button
                    type="button"
                    className="icon-button"
                    title="Edit"
                    onClick={() => setEditing(content)}
                  >
                    Edit
                  </button>
                )}
              </>
            ) : (
              <>
                <button
                  type="button"
                  className="button button--small button--primary"
                  onClick={() => {
                    onEdit(editing);
                    setEditing(null);
                  }}
                >
                  Save edits
                </button>
                <button type="button" className="button button--small" onClick={() => setEditing(null)}>
                  Cancel edit
                </button>
              </>
            )}
          </div>
          {editing !== null ? (
            <textarea
              ref={area}
              className="chat-card__editor"
              value={editing}
              onChange={(e) => setEditing(e.target.value)}
            />
          ) : (
            <div className="chat-card__prose">
              <SafeMarkdown text={expanded ? content : cut(content, PREVIEW)} />
              {content.length > PREVIEW && (
                <button type="button" className="link-button" onClick={() => setExpanded(!expanded)}>
                  {expanded ? "Show less" : "Show more"}
                </button>
              )}
            </div>
          )}
        </>
      )}
      {proposal.status === "error" && <p className="chat-card__error">{proposal.error_message}</p>}
      {editing === null && (
        <ProposalButtons
          state={{ status: proposal.status, conflict: false, batch, live }}
          handlers={{ ...handlers, allowOverwrite: false }}
        />
      )}
    </div>
  );
}
