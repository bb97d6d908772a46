// Lets the end-to-end tests see the error boundary at work: a tab whose
// session storage holds the flag fails every render until the user next
// presses a key or a button (React retries a failed render by itself).
const FLAG = "tolvan-crash-probe";

function takeFlag(): boolean {
  try {
    const armed = sessionStorage.getItem(FLAG) === "1";
    if (armed) sessionStorage.removeItem(FLAG);
    return armed;
  } catch {
    return false;
  }
}

let armed = takeFlag();
if (armed) {
  const disarm = () => (armed = false);
  document.addEventListener("pointerdown", disarm, { once: true, capture: true });
  document.addEventListener("keydown", disarm, { once: true, capture: true });
}

export function CrashProbe() {
  if (armed) throw new Error("Crash probe: a rendering failure on request");
  return null;
}
