// A right-click menu at a screen position: it moves back inside the window when
// it would overflow, runs a chosen entry and closes, and closes on a press
// outside it or on Escape. It takes the focus, so a dialog opened from one of
// its entries gives the focus back to where the menu was opened; the arrows
// move along its entries.
import { useEffect, useLayoutEffect, useState } from "react";
import { useDialog } from "../focus/useDialog";
import { menuItemFor } from "./menuKeys";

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
  // Hidden until placed: the first entry takes the focus once the menu shows.
  const ref = useDialog({ modal: false, takeFocus: false, onEscape: onClose });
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
    if (place) ref.current?.querySelector<HTMLElement>('[role="menuitem"]:not([aria-disabled])')?.focus();
  }, [place !== null]);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [onClose]);
  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{ left: place?.x ?? x, top: place?.y ?? y, visibility: place ? "visible" : "hidden" }}
      onKeyDown={(event) => {
        const items = [
          ...event.currentTarget.querySelectorAll<HTMLElement>('[role="menuitem"]:not([aria-disabled])'),
        ];
        const to = menuItemFor(items, document.activeElement, event.key);
        if (!to) return;
        event.preventDefault();
        to.focus();
      }}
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
