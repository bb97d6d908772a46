// A dialog over the page: Escape or a click outside cancels it.
import type { ReactNode } from "react";
import { useDialog } from "../../shell/focus/useDialog";

export function Modal({
  label,
  title,
  onCancel,
  children,
}: {
  label: string;
  title: string;
  onCancel: () => void;
  children: ReactNode;
}) {
  const dialog = useDialog({ onEscape: onCancel });
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div ref={dialog} className="dialog" role="dialog" aria-modal="true" aria-label={label}>
        <h2 className="dialog__title">{title}</h2>
        {children}
      </div>
    </div>
  );
}
