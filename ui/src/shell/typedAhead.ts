// The letters a writer types while a field a key asked for is still on its
// way (an entry being made, the project closing, the page changing, the field
// drawn): kept, and given to the field when it takes the focus, not lost on
// whatever had it, nor acting there (a space on a "+ New" button would make a
// second entry).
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

/**
 * Runs `make`, keeping the letters typed meanwhile for the field it shows,
 * unless a field is already on its way (a second press makes nothing). `make`
 * answers whether it shows the field; the field takes the letters as it takes
 * the focus. One that shows none leaves the keys where they go.
 */
export async function makeTypingAhead(make: () => Promise<boolean>): Promise<void> {
  if (letters !== null) return;
  keepTypingAhead();
  let shown = false;
  try {
    shown = await make();
  } finally {
    if (!shown) takeTypedAhead();
  }
}
