// Turns the raw failure text of an AI provider into a sentence a writer can act on.

const RULES: ReadonlyArray<[(text: string) => boolean, string]> = [
  [
    (s) => s.includes("mlx runner failed") || s.includes("failed to read config"),
    "The AI model failed to load — it may be corrupted or only partly downloaded. Try pulling the model again in Ollama, or switch to a different model in Settings.",
  ],
  [
    (s) => s.includes("connection refused") || s.includes("econnrefused") || s.includes("connect error"),
    "Could not connect to the AI provider. Please make sure Ollama (or your chosen provider) is running.",
  ],
  [
    (s) => s.includes("model not found") || (s.includes("model '") && s.includes("' not found")),
    "The selected model was not found. Please pull it in Ollama or choose a different model in Settings.",
  ],
  [
    (s) => s.includes("api error (401)") || s.includes("unauthorized"),
    "Authentication failed. Please check your API key in Settings.",
  ],
  [
    (s) => s.includes("api error (429)") || s.includes("rate limit"),
    "You've hit the provider's rate limit. Please wait a moment and try again.",
  ],
  [
    (s) => /api error \(5\d\d\)/.test(s) || s.includes("internal server error"),
    "The AI provider returned a server error. Please try again in a moment.",
  ],
  [
    (s) => s.includes("timeout") || s.includes("timed out"),
    "The request timed out. The model may be loading — please try again.",
  ],
];

export const GENERIC_AI_ERROR = "Something went wrong. Please try again.";

export function humanizeAiError(text: string): string {
  const looksRaw =
    text.includes("{") ||
    text.includes("stack trace") ||
    text.startsWith("Provider error:") ||
    text.length >= 300;
  if (!looksRaw) return text;
  const lower = text.toLowerCase();
  for (const [matches, sentence] of RULES) if (matches(lower)) return sentence;
  return GENERIC_AI_ERROR;
}
