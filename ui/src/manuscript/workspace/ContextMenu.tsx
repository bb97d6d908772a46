// The right-click menu: opens at the pointer, stays inside the window, closes
// on an outside mouse-down, Escape or after an enabled item ran.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useWorkspacePage } from "./pageState";

export function ContextMenu() {
  const menu = useWorkspacePage((s) => s.menu);
  const close = () => useWorkspacePage.getState().openMenu(null);
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ x: number; y: number } | null>(null);

  useLayoutEffect(() => {
    if (!menu || !ref.current) return setPlace(null);
    const { width, height } = ref.current.getBoundingClientRect();
    const x = menu.x + width > window.innerWidth ? menu.x - width : menu.x;
    const y = menu.y + height > window.innerHeight ? menu.y - height : menu.y;
    setPlace({ x: Math.max(0, x), y: Math.max(0, y) });
  }, [menu]);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [menu]);

  if (!menu) return null;
  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{ left: place?.x ?? menu.x, top: place?.y ?? menu.y, visibility: place ? "visible" : "hidden" }}
    >
      {menu.items.map((item, i) =>
        item === "separator" ? (
          <hr key={i} className="context-menu__separator" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            className="context-menu__item"
            aria-disabled={item.disabled || undefined}
            onClick={() => {
              if (item.disabled) return;
              close();
              item.action();
            }}
          >
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}
