// Lets the end-to-end tests see the error boundary at work: a tab whose
// session storage holds the flag fails its next render once.
const FLAG = "tolvan-crash-probe";

export function CrashProbe() {
  let armed = false;
  try {
    armed = sessionStorage.getItem(FLAG) === "1";
    if (armed) sessionStorage.removeItem(FLAG);
  } catch {
    return null;
  }
  if (armed) throw new Error("Crash probe: a rendering failure on request");
  return null;
}
