// The shared confirmation: the confirm button takes the focus (or, where
// confirming destroys the writer's work, the button that keeps it); Escape or
// a click on the backdrop cancels.
import { useDialog } from "./focus/useDialog";

export function ConfirmDialog({
  title,
  message,
  confirmLabel = "Delete",
  cancelLabel = "Cancel",
  destructive = true,
  focusCancel = false,
  onConfirm,
  onCancel,
}: {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
  focusCancel?: boolean;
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
          <button type="button" className="button" autoFocus={focusCancel} onClick={onCancel}>
            {cancelLabel}
          </button>
          <button
            type="button"
            className={destructive ? "button button--danger" : "button button--primary"}
            autoFocus={!focusCancel}
            onClick={onConfirm}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
