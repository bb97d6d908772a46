// The application menu drawn in the page for the browser host, from the
// same model (ids, labels, accelerators, enabled states) as the native one.
import {
  type KeyboardEvent as ReactKeyboardEvent,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { focusBeforeMenus } from "../shell/focus/layers";
import { menuItemFor } from "../shell/widgets/menuKeys";
import {
  activateMenuItem,
  type KeyPress,
  matchesAccelerator,
  type Menu,
  type MenuItem,
  useMenuModel,
} from "./menu";

const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);

function acceleratorText(accelerator: string): string {
  return accelerator
    .replace(/CmdOrCtrl|CommandOrControl/g, isMac ? "⌘" : "Ctrl")
    .replace(/\+/g, isMac ? "" : "+")
    .replace(/Shift/g, isMac ? "⇧" : "Shift");
}

/** "CmdOrCtrl+Shift+S" in the form of aria-keyshortcuts: "Control+Shift+S". */
function ariaKeys(accelerator: string): string {
  return accelerator
    .replace(/CmdOrCtrl|CommandOrControl/g, isMac ? "Meta" : "Control")
    .replace(/\bCtrl\b/g, "Control")
    .replace(/\b(Cmd|Command|Super)\b/g, "Meta")
    .replace(/\bOption\b/g, "Alt");
}

const actionable = (item: MenuItem): item is MenuItem & { id: string } =>
  item.kind === "item" && typeof item.id === "string";

/** The item whose accelerator the keys are. */
function itemFor(menus: Menu[], keys: KeyPress): (MenuItem & { id: string }) | undefined {
  for (const menu of menus)
    for (const item of menu.items)
      if (actionable(item) && item.accelerator && matchesAccelerator(item.accelerator, keys, isMac))
        return item;
  return undefined;
}

const edge = (items: HTMLElement[], where: "first" | "last") =>
  menuItemFor(items, null, where === "first" ? "Home" : "End");

const MODIFIER_KEYS = new Set(["Control", "Meta", "Shift", "Alt"]);

/** A text field's own Ctrl keys (copy, paste, undo) are never held back. */
function editable(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement &&
    (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName))
  );
}

export function MenuBar() {
  const menus = useMenuModel((s) => s.menus);
  const refresh = useMenuModel((s) => s.refresh);
  const [open, setOpen] = useState<number | null>(null);
  const bar = useRef<HTMLDivElement>(null);

  // Shortcuts pressed before the menu's model has arrived wait for it, so a
  // Ctrl+N pressed as the window appears is answered rather than lost.
  const waiting = useRef<{ keys: KeyPress; target: EventTarget | null }[] | null>([]);
  useEffect(() => {
    const settle = () => {
      const held = waiting.current;
      waiting.current = null;
      const model = useMenuModel.getState().menus ?? [];
      for (const { keys, target } of held ?? []) {
        const item = itemFor(model, keys);
        if (item) {
          if (item.enabled) void activateMenuItem(item.id);
        } else {
          // Not the menu's: the page's own shortcuts have it after all.
          const to = target instanceof Node && target.isConnected ? target : document.body;
          to.dispatchEvent(new KeyboardEvent("keydown", { ...keys, bubbles: true, cancelable: true }));
        }
      }
    };
    void refresh().then(settle, settle);
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [refresh]);

  // In place before the page is first drawn, so no key reaches it unanswered.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (waiting.current) {
        if ((event.ctrlKey || event.metaKey) && !MODIFIER_KEYS.has(event.key) && !editable(event.target)) {
          event.preventDefault();
          event.stopImmediatePropagation();
          const { key, ctrlKey, metaKey, shiftKey, altKey } = event;
          waiting.current.push({ keys: { key, ctrlKey, metaKey, shiftKey, altKey }, target: event.target });
        }
        return;
      }
      const item = itemFor(useMenuModel.getState().menus ?? [], event);
      if (!item) return;
      // The browser's own meaning of the keys (save page, open file) gives way.
      event.preventDefault();
      event.stopImmediatePropagation();
      if (item.enabled) void activateMenuItem(item.id);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  // An item to take the focus once the menu just opened by the keyboard is drawn.
  const focusItem = useRef<"first" | "last" | null>(null);
  useEffect(() => {
    const where = focusItem.current;
    focusItem.current = null;
    if (open === null || where === null) return;
    edge(enabledItems(), where)?.focus();
  }, [open]);

  const titles = () => [...(bar.current?.querySelectorAll<HTMLElement>(".menubar__title") ?? [])];
  const enabledItems = () => [
    ...(bar.current?.querySelectorAll<HTMLElement>(".menubar__dropdown .menubar__item:not(:disabled)") ?? []),
  ];

  useEffect(() => {
    if (open === null) return;
    const onDown = (event: MouseEvent) => {
      if (!bar.current?.contains(event.target as Node)) setOpen(null);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      // The focus in the menu goes back to its title, not to the window.
      if (bar.current?.querySelector(".menubar__dropdown")?.contains(document.activeElement))
        bar.current.querySelector<HTMLElement>(`[data-menu-index="${open}"]`)?.focus();
      setOpen(null);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  if (!menus || menus.length === 0) return null;

  // The keys of a menu bar: the arrows move along the titles and down a menu's
  // items, as in a menu of the system's.
  const onKeyDown = (event: ReactKeyboardEvent) => {
    const target = event.target as HTMLElement;
    const across = titles();
    const index = across.findIndex((t) => t.parentElement?.contains(target));
    if (index < 0) return;
    const onTitle = target.classList.contains("menubar__title");
    // To the title `at` (its menu open when one is), or into its menu at `where`.
    const go = (at: number, where: "first" | "last" | null) => {
      const title = across[(at + across.length) % across.length]!;
      const next = Number(title.dataset.menuIndex);
      if (where === null) {
        title.focus();
        if (open !== null) setOpen(next);
      } else if (open === next) {
        edge(enabledItems(), where)?.focus();
      } else {
        void refresh();
        focusItem.current = where;
        setOpen(next);
      }
    };
    if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
      const step = event.key === "ArrowRight" ? 1 : -1;
      go(index + step, onTitle ? null : "first");
    } else if (onTitle && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      go(index, event.key === "ArrowDown" ? "first" : "last");
    } else if (!onTitle) {
      const to = menuItemFor(enabledItems(), target, event.key);
      if (!to) return;
      to.focus();
    } else return;
    event.preventDefault();
  };

  const choose = (item: MenuItem) => {
    setOpen(null);
    // As under a menu of the system's, the page keeps the focus it had: an item
    // that opens nothing leaves the writer there, one that does returns there.
    focusBeforeMenus()?.focus({ preventScroll: true });
    if (actionable(item) && item.enabled) void activateMenuItem(item.id);
  };

  return (
    <div className="menubar" role="menubar" ref={bar} onKeyDown={onKeyDown}>
      {menus.map((menu, index) => {
        // Standard items of a desktop system (hide, quit, cut…) have no meaning in a browser tab.
        const items = menu.items.filter((i) => i.kind !== "predefined");
        const shown = items.filter(
          (i, k) => i.kind !== "separator" || (k > 0 && items[k - 1]?.kind !== "separator"),
        );
        if (!shown.some(actionable)) return null;
        return (
          <div key={menu.title} className="menubar__menu">
            <button
              type="button"
              role="menuitem"
              aria-haspopup="menu"
              aria-expanded={open === index}
              className="menubar__title"
              data-menu-index={index}
              onClick={() => {
                if (open !== index) void refresh();
                setOpen(open === index ? null : index);
              }}
              onMouseEnter={() => open !== null && open !== index && setOpen(index)}
            >
              {menu.title}
            </button>
            {open === index && (
              <div className="menubar__dropdown" role="menu" aria-label={menu.title}>
                {shown.map((item, k) =>
                  item.kind === "separator" ? (
                    k < shown.length - 1 && <div key={k} className="menubar__separator" role="separator" />
                  ) : (
                    <button
                      type="button"
                      key={item.id ?? k}
                      role="menuitem"
                      className="menubar__item"
                      aria-disabled={!item.enabled}
                      disabled={!item.enabled}
                      data-menu-id={item.id}
                      // The item is named by its label alone; the keys are announced as its shortcut.
                      aria-keyshortcuts={item.accelerator ? ariaKeys(item.accelerator) : undefined}
                      onClick={() => choose(item)}
                    >
                      <span>{item.label}</span>
                      {item.accelerator && <kbd aria-hidden="true">{acceleratorText(item.accelerator)}</kbd>}
                    </button>
                  ),
                )}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
