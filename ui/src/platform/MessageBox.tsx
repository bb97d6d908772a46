// The in-page question and message box of the browser host.
import { useEffect, useRef } from "react";
import type { MessageKind } from "./dialogRequests";

type Props = {
  title: string;
  message: string;
  level: MessageKind;
  buttons: "ok" | "yesNo";
  onAnswer: (yes: boolean) => void;
};

export function MessageBox({ title, message, level, buttons, onAnswer }: Props) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <div
      className="overlay overlay--question"
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        // Handled here: the guided tour, when it runs, leaves a handled key alone.
        e.preventDefault();
        onAnswer(false);
      }}
    >
      <div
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
              <button type="button" className="button" onClick={() => onAnswer(false)}>
                No
              </button>
              <button
                type="button"
                className="button button--primary"
                ref={first}
                onClick={() => onAnswer(true)}
              >
                Yes
              </button>
            </>
          ) : (
            <button
              type="button"
              className="button button--primary"
              ref={first}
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
