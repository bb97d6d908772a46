// The letters a writer types on a "+ New …" button right after pressing it,
// while the core makes the entry: they are the new entry's name, not lost on
// the button. A second press while the first is under way makes nothing.
import { type KeyboardEvent, useLayoutEffect, useRef } from "react";

type Ahead = { letters: string; shown: boolean };

/**
 * `rename` gets the letters so far once the entry is shown and its name field
 * not yet focused; `shownKey` is what changes when the new entry is shown
 * (its id): the layout effect that focuses its name field runs first, and
 * from then on the field takes the letters.
 */
export function useTypeAhead(rename: (letters: string) => void, shownKey: unknown) {
  const ahead = useRef<Ahead | null>(null);
  useLayoutEffect(() => {
    if (ahead.current?.shown) ahead.current = null;
  }, [shownKey]);
  return {
    /** Runs `make` unless one runs already; it answers the letters typed meanwhile, for the name. */
    async run(make: (typed: () => string) => Promise<boolean>): Promise<void> {
      if (ahead.current) return;
      const mine: Ahead = { letters: "", shown: false };
      ahead.current = mine;
      try {
        mine.shown = await make(() => mine.letters);
      } finally {
        if (!mine.shown) ahead.current = null;
      }
    },
    /** The button's key handler: a letter typed while an entry is made is kept. */
    onKeyDown(event: KeyboardEvent) {
      const current = ahead.current;
      const letter = event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
      if (!current || !letter) return;
      event.preventDefault();
      current.letters += event.key;
      if (current.shown) rename(current.letters);
    },
  };
}
