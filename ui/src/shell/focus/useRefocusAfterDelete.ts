// A row deleted from its own ✕ takes the focus with it when it leaves the list
// (its dialog gave the focus back to that ✕), and the next Tab would start
// again at the menu bar: the focus goes on to the row that took its place, else
// the one before, else the list's own "+ New" button.
import { type RefObject, useEffect, useRef } from "react";
import { focusLost } from "./layers";

type Row = { id: string };

/**
 * Rows carry `data-entry-id`; their first button takes the focus. `fallback`
 * selects the control under `list` for when no row is left. Answers the
 * function to call as a row's deletion starts, with the rows in shown order.
 */
export function useRefocusAfterDelete(
  rows: readonly Row[],
  list: RefObject<HTMLElement | null>,
  fallback: string,
): (gone: string, shown: readonly Row[]) => void {
  const pending = useRef<{ gone: string; next: string | null } | null>(null);

  useEffect(() => {
    const wanted = pending.current;
    if (!wanted || rows.some((r) => r.id === wanted.gone)) return;
    pending.current = null;
    if (!focusLost()) return;
    const root = list.current;
    const row = [...(root?.querySelectorAll<HTMLElement>("[data-entry-id]") ?? [])].find(
      (r) => r.dataset.entryId === wanted.next,
    );
    (row?.querySelector<HTMLElement>("button") ?? root?.querySelector<HTMLElement>(fallback))?.focus();
  }, [rows]);

  return (gone, shown) => {
    const at = shown.findIndex((r) => r.id === gone);
    const next = shown[at + 1] ?? shown[at - 1] ?? null;
    pending.current = { gone, next: next?.id ?? null };
  };
}
