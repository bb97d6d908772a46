// The text a store shows for a failed command: the error's message, a refusal's
// own text, or the refusal as the core sent it.
export const failureText = (e: unknown): string =>
  e instanceof Error ? e.message : typeof e === "string" ? e : JSON.stringify(e);
