// A notice the writer acknowledges: its sentences and one OK button, which
// takes the focus; Escape closes it as OK does.
import { useEffect } from "react";

export function NoticeDialog({
  title,
  sentences,
  onClose,
}: {
  title: string;
  sentences: string[];
  onClose: () => void;
}) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      onClose();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <div className="overlay">
      <div className="dialog" role="alertdialog" aria-modal="true" aria-label={title}>
        <h2 className="dialog__title">{title}</h2>
        {sentences.map((sentence) => (
          <p key={sentence} className="dialog__text">
            {sentence}
          </p>
        ))}
        <div className="dialog__buttons">
          <button type="button" className="button button--primary" autoFocus onClick={onClose}>
            OK
          </button>
        </div>
      </div>
    </div>
  );
}
