// How full the model's context is, as the composer's ring shows it.
import type { ContextUsage } from "./types";

export type UsageView = { percent: number; level: "low" | "medium" | "high"; tip: string };

export function usageView(usage: ContextUsage): UsageView {
  const ratio = usage.budgetChars > 0 ? usage.usedChars / usage.budgetChars : 1;
  const percent = Math.min(100, Math.round(ratio * 100));
  if (percent >= 80)
    return {
      percent,
      level: "high",
      tip: `Context ${percent}% full. Long conversations cost more per message. Starting a new chat preserves your project memory.`,
    };
  if (percent >= 50)
    return {
      percent,
      level: "medium",
      tip: `Context ${percent}% full. Consider starting a new chat when the conversation wraps up.`,
    };
  return { percent, level: "low", tip: `Context ${percent}% used.` };
}
