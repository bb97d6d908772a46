// A notice the writer acknowledges: its sentences and one OK button, which
// takes the focus; Escape closes it as OK does. An action may stand beside OK
// (show what the notice speaks of); it closes the notice too.
import { useDialog } from "./focus/useDialog";

export function NoticeDialog({
  title,
  sentences,
  onClose,
  action,
}: {
  title: string;
  sentences: string[];
  onClose: () => void;
  action?: { label: string; run: () => void };
}) {
  const dialog = useDialog({ onEscape: onClose });
  return (
    <div className="overlay">
      <div ref={dialog} className="dialog" role="alertdialog" aria-modal="true" aria-label={title}>
        <h2 className="dialog__title">{title}</h2>
        {sentences.map((sentence) => (
          <p key={sentence} className="dialog__text">
            {sentence}
          </p>
        ))}
        <div className="dialog__buttons">
          {action && (
            <button
              type="button"
              className="button"
              onClick={() => {
                onClose();
                action.run();
              }}
            >
              {action.label}
            </button>
          )}
          <button type="button" className="button button--primary" autoFocus onClick={onClose}>
            OK
          </button>
        </div>
      </div>
    </div>
  );
}
