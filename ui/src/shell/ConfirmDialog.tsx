// The shared confirmation. One that deletes or discards opens on the button
// that keeps the work, so Enter never loses anything; Escape or a click on
// the backdrop cancels.
import { useDialog } from "./focus/useDialog";

export function ConfirmDialog({
  title,
  message,
  confirmLabel = "Delete",
  cancelLabel = "Cancel",
  destructive = true,
  onConfirm,
  onCancel,
}: {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const dialog = useDialog({ onEscape: onCancel });
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div ref={dialog} className="dialog" role="alertdialog" aria-modal="true" aria-label={title}>
        <h2 className="dialog__title">{title}</h2>
        <p className="dialog__text">{message}</p>
        <div className="dialog__buttons">
          <button type="button" className="button" autoFocus={destructive} onClick={onCancel}>
            {cancelLabel}
          </button>
          <button
            type="button"
            className={destructive ? "button button--danger" : "button button--primary"}
            autoFocus={!destructive}
            onClick={onConfirm}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
