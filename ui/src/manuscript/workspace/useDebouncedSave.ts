import { useEffect, useRef } from "react";

export const EDIT_SAVE_MS = 800;

/** Saves 800 ms after the last change and at once on flush; unmounting flushes. */
export function useDebouncedSave(save: (text: string) => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pending = useRef<string | null>(null);
  const saveRef = useRef(save);
  saveRef.current = save;
  const flush = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (pending.current !== null) {
      const text = pending.current;
      pending.current = null;
      saveRef.current(text);
    }
  };
  useEffect(() => flush, []);
  return {
    change: (text: string) => {
      pending.current = text;
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(flush, EDIT_SAVE_MS);
    },
    flush,
  };
}
