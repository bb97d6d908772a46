// A right-click menu at a screen position: it moves back inside the window when
// it would overflow, runs a chosen entry and closes, and closes on a press
// outside it or on Escape.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

export type ContextMenuEntry = { label: string; action: () => void; disabled?: boolean } | "divider";

export function ContextMenu({
  x,
  y,
  entries,
  onClose,
}: {
  x: number;
  y: number;
  entries: ContextMenuEntry[];
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ x: number; y: number } | null>(null);
  useLayoutEffect(() => {
    if (!ref.current) return;
    const { width, height } = ref.current.getBoundingClientRect();
    setPlace({
      x: Math.max(0, x + width > window.innerWidth ? x - width : x),
      y: Math.max(0, y + height > window.innerHeight ? y - height : y),
    });
  }, [x, y]);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [onClose]);
  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{ left: place?.x ?? x, top: place?.y ?? y, visibility: place ? "visible" : "hidden" }}
    >
      {entries.map((entry, i) =>
        entry === "divider" ? (
          <hr key={i} className="context-menu__separator" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            className="context-menu__item"
            aria-disabled={entry.disabled || undefined}
            onClick={() => {
              if (entry.disabled) return;
              onClose();
              entry.action();
            }}
          >
            {entry.label}
          </button>
        ),
      )}
    </div>
  );
}
