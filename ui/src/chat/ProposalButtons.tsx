// The buttons of a proposal card, by its state; one busy mark while an accept runs.
import { type MouseEvent, useState } from "react";
import { holdFocusIn } from "../shell/focus/layers";
import type { ProposalStatus } from "./types";

export type CardState = {
  status: ProposalStatus | string;
  conflict: boolean;
  batch: boolean;
  live: boolean;
};

export type CardHandlers = {
  onAccept: () => Promise<void>;
  onDismiss: () => void;
  onInclude: () => void;
  acceptLabel?: string;
  overwriteLabel?: string;
  entityName?: string;
  allowOverwrite?: boolean;
};

// The pressed button goes with the card's change; the focus stays on the card,
// or goes to the message field when the card itself went.
function keepFocus(card: HTMLElement | null): void {
  if (card) holdFocusIn(card, () => document.querySelector<HTMLElement>(".chat [data-region-start]"));
}

const cardOf = (event: MouseEvent<HTMLElement>) => event.currentTarget.closest<HTMLElement>(".chat-card");

export function ProposalButtons({ state, handlers }: { state: CardState; handlers: CardHandlers }) {
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const { status, conflict, batch, live } = state;
  const accept = (event: MouseEvent<HTMLElement>) => {
    if (!live) return;
    setBusy(true);
    setConfirming(false);
    const card = cardOf(event);
    keepFocus(card);
    void handlers.onAccept().finally(() => {
      setBusy(false);
      keepFocus(card);
    });
  };
  const act = (f: () => void) => (event: MouseEvent<HTMLElement>) => {
    if (!live) return;
    keepFocus(cardOf(event));
    f();
  };
  if (busy) return <span className="chat-card__busy" role="status" aria-label="Working" />;
  if (status === "proposed" && batch)
    return (
      <div className="chat-card__buttons">
        <button type="button" className="button button--small" onClick={act(handlers.onDismiss)}>
          Exclude
        </button>
      </div>
    );
  if (status === "proposed")
    return (
      <div className="chat-card__buttons">
        <button type="button" className="button button--small button--primary" onClick={accept}>
          {handlers.acceptLabel ?? "Accept"}
        </button>
        <button type="button" className="button button--small" onClick={act(handlers.onDismiss)}>
          Dismiss
        </button>
      </div>
    );
  if (status === "dismissed" && batch)
    return (
      <div className="chat-card__buttons">
        <button type="button" className="button button--small" onClick={act(handlers.onInclude)}>
          Include
        </button>
      </div>
    );
  if (status !== "error") return null;
  if (conflict && handlers.allowOverwrite !== false) {
    if (confirming)
      return (
        <div className="chat-card__confirm">
          <p>
            This will overwrite the existing content for{" "}
            <strong>{handlers.entityName || "this entity"}</strong>. Continue?
          </p>
          <div className="chat-card__buttons">
            <button type="button" className="button button--small" onClick={() => setConfirming(false)}>
              Cancel
            </button>
            <button type="button" className="button button--small button--danger" onClick={accept}>
              Overwrite
            </button>
          </div>
        </div>
      );
    return (
      <div className="chat-card__buttons">
        <button
          type="button"
          className="button button--small button--primary"
          onClick={act(() => setConfirming(true))}
        >
          {handlers.overwriteLabel ?? "Overwrite"}
        </button>
        <button type="button" className="button button--small" onClick={act(handlers.onDismiss)}>
          Dismiss
        </button>
      </div>
    );
  }
  return (
    <div className="chat-card__buttons">
      <button type="button" className="button button--small" onClick={accept}>
        Retry
      </button>
      <button type="button" className="button button--small" onClick={act(handlers.onDismiss)}>
        Dismiss
      </button>
    </div>
  );
}
