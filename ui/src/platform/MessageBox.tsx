// The in-page question and message box of the browser host.
import { useDialog } from "../shell/focus/useDialog";
import type { MessageKind } from "./dialogRequests";

type Props = {
  title: string;
  message: string;
  level: MessageKind;
  buttons: "ok" | "yesNo";
  yes?: string | null;
  no?: string | null;
  /** The yes loses work: it is styled so, and the focus starts on the no. */
  destructive?: boolean;
  onAnswer: (yes: boolean) => void;
};

export function MessageBox({
  title,
  message,
  level,
  buttons,
  yes,
  no,
  destructive = false,
  onAnswer,
}: Props) {
  // Escape is handled (and marked so) by the dialog's layer: the guided tour, when it runs, leaves a handled key alone.
  const dialog = useDialog({
    onEscape: () => onAnswer(false),
    initialFocus: (root) =>
      root.querySelector<HTMLElement>(destructive ? ".message-box__no" : ".message-box__yes"),
  });
  return (
    <div className="overlay overlay--question">
      <div
        ref={dialog}
        className={`dialog dialog--${level}`}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="message-box-title"
      >
        <h2 id="message-box-title" className="dialog__title">
          {title}
        </h2>
        <p className="dialog__text">{message}</p>
        <div className="dialog__buttons">
          {buttons === "yesNo" ? (
            <>
              <button type="button" className="button message-box__no" onClick={() => onAnswer(false)}>
                {no ?? "No"}
              </button>
              <button
                type="button"
                className={`button message-box__yes ${destructive ? "button--danger" : "button--primary"}`}
                onClick={() => onAnswer(true)}
              >
                {yes ?? "Yes"}
              </button>
            </>
          ) : (
            <button
              type="button"
              className="button button--primary message-box__yes"
              onClick={() => onAnswer(true)}
            >
              OK
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
