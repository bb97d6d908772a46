// The keys of a group of choices shown as buttons with the role "radio": one
// Tab stop, on the selected choice (the first while none is), and the arrow
// keys move the selection and the focus with it, round the group.
import type { KeyboardEvent } from "react";

const STEPS: Record<string, number> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

/** `choices` in the order their radios are shown; `select` marks one without acting on it. */
export function radioKeys<T>(
  choices: readonly T[],
  selected: T | null | undefined,
  select: (choice: T) => void,
) {
  const stop =
    selected !== undefined && selected !== null && choices.includes(selected) ? selected : choices[0];
  return {
    tabIndex: (choice: T) => (choice === stop ? 0 : -1),
    /** For the group's element. */
    onKeyDown(event: KeyboardEvent<HTMLElement>) {
      const step = STEPS[event.key];
      if (!step || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const radios = [...event.currentTarget.querySelectorAll<HTMLElement>('[role="radio"]')];
      const at = radios.indexOf(event.target as HTMLElement);
      if (at < 0 || radios.length !== choices.length) return;
      event.preventDefault();
      const to = (at + step + radios.length) % radios.length;
      select(choices[to]);
      radios[to].focus();
    },
  };
}
