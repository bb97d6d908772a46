// What a tool the assistant ran at once did; an outline preview waits for the board.
import { CardIcon } from "./CardIcon";
import { toolTitle } from "./proposals";
import type { ToolResult } from "./types";

export function ResultCard({ result, previewActive }: { result: ToolResult; previewActive: boolean }) {
  if (result.entity_type === "outline_preview") {
    const status = result.outline_status;
    return (
      <div className="chat-card chat-card--outline">
        <div className="chat-card__head">
          <CardIcon name="icon-open-book" />
          <span className="chat-card__title">Outline Preview</span>
          {status && (
            <span className={`chat-badge chat-badge--${status}`}>
              {status === "accepted" ? "Accepted" : "Dismissed"}
            </span>
          )}
        </div>
        <p className="chat-card__line">{result.message.split("\n")[0]}</p>
        {previewActive && (
          <p className="chat-card__hint">
            Review the changes on the workspace board, then accept or dismiss.
          </p>
        )}
      </div>
    );
  }
  return (
    <div className="chat-result">
      <CardIcon name={toolTitle(result.tool_name).icon} />
      <span className="chat-result__message">{result.message}</span>
      <span className={`chat-badge chat-badge--${result.success ? "accepted" : "error"}`}>
        {result.success ? "Done" : "Failed"}
      </span>
    </div>
  );
}
