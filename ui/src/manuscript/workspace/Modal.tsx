// A dialog over the page: Escape or a click outside cancels it.
import { type ReactNode, useEffect } from "react";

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
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onCancel();
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onCancel]);
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="dialog" role="dialog" aria-modal="true" aria-label={label}>
        <h2 className="dialog__title">{title}</h2>
        {children}
      </div>
    </div>
  );
}
