// The backdrop of a modal dialog, as the dialog's layer: the focus goes in
// when it opens and back when it closes, Escape reaches only the topmost, and
// a press on the backdrop itself (not the dialog) is `onBackdrop`.
import type { ReactNode } from "react";
import { type DialogOptions, useDialog } from "./useDialog";

export function Overlay({
  className = "overlay",
  onBackdrop,
  children,
  ...options
}: DialogOptions & { className?: string; onBackdrop?: () => void; children: ReactNode }) {
  const layer = useDialog(options);
  return (
    <div
      ref={layer}
      className={className}
      onMouseDown={onBackdrop && ((e) => e.target === e.currentTarget && onBackdrop())}
    >
      {children}
    </div>
  );
}
