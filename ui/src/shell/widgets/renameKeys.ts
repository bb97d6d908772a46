// Renaming from the keyboard: F2 (and Enter, where Enter does nothing else) on
// a focused item opens its name field; Enter or Escape in the field gives the
// focus back to the item, while leaving the field by a click leaves it be.
import { useEffect, useRef } from "react";

export function isRenameKey(key: string, { enter = true } = {}): boolean {
  return key === "F2" || (enter && key === "Enter");
}

/**
 * While `editing` goes back to false, focuses `item()` if the field was closed
 * from the keyboard; call the answer on Enter or Escape in the field.
 */
export function useFocusAfterEdit(editing: boolean, item: () => HTMLElement | null | undefined): () => void {
  const pending = useRef(false);
  useEffect(() => {
    if (editing || !pending.current) return;
    pending.current = false;
    item()?.focus();
  }, [editing]);
  return () => {
    pending.current = true;
  };
}
