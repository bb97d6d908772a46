// A save that runs 600 ms after the last keystroke; a pending one runs at once
// when the panel moves to another scene or chapter or goes away, so nothing typed is lost.
import { useEffect, useRef } from "react";

const DELAY_MS = 600;

export function useDebouncedSave(key: string | null) {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pending = useRef<(() => void) | null>(null);

  const flush = () => {
    clearTimeout(timer.current);
    const run = pending.current;
    pending.current = null;
    run?.();
  };
  useEffect(() => flush, [key]);

  return (save: () => void) => {
    clearTimeout(timer.current);
    pending.current = save;
    timer.current = setTimeout(flush, DELAY_MS);
  };
}
