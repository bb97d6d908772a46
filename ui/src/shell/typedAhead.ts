// The letters a writer types while a name field a key asked for is still on
// its way (the project closing, the page changing, the field drawn): kept, and
// given to the field when it takes the focus, not lost on whatever had it.
const LONGEST_WAIT_MS = 5000;

let letters: string | null = null;
let giveUp: ReturnType<typeof setTimeout> | undefined;

const takesText = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target.isContentEditable || target.tagName === "INPUT" || target.tagName === "TEXTAREA");

function keep(event: KeyboardEvent): void {
  if (letters === null || takesText(event.target)) return;
  if (event.key.length !== 1 || event.ctrlKey || event.metaKey || event.altKey) return;
  event.preventDefault();
  letters += event.key;
}

/** From now on, letters typed outside a text field are kept for the field on its way. */
export function keepTypingAhead(): void {
  if (letters === null) {
    letters = "";
    window.addEventListener("keydown", keep, true);
  }
  clearTimeout(giveUp);
  // A field that never comes does not hold the keys for long.
  giveUp = setTimeout(takeTypedAhead, LONGEST_WAIT_MS);
}

/** The letters kept so far, and no more keeping. */
export function takeTypedAhead(): string {
  const taken = letters ?? "";
  letters = null;
  clearTimeout(giveUp);
  window.removeEventListener("keydown", keep, true);
  return taken;
}
