// Ratings of answers and the debug report of a whole conversation.
import { useSettingsStore } from "../settings/settingsStore";
import { appCommands, debugReportCommands, feedbackCommands } from "./chatCommands";
import { useChatStore } from "./chatStore";
import { parseMessageMetadata } from "./messageMetadata";
import { failureText } from "./streamChat";
import type { ChatGroup, ChatMessageRecord, Rating } from "./types";

export const FEEDBACK_REASONS: ReadonlyArray<[string, string]> = [
  ["ignored_instructions", "Ignored my instructions"],
  ["poor_quality", "Poor writing quality"],
  ["hallucination", "Hallucinated / made things up"],
  ["wrong_tone", "Wrong tone or style"],
  ["continuity_error", "Continuity error"],
  ["other", "Other"],
];

/** The tool names of a message's results, then its proposals, each once. */
export function toolsUsed(content: string): string[] {
  const meta = parseMessageMetadata(content);
  return [...new Set([...meta.results.map((r) => r.tool_name), ...meta.proposals.map((p) => p.tool_name)])];
}

export async function rateMessage(
  projectId: string | null,
  message: ChatMessageRecord,
  rating: Rating,
  reason: string | null,
): Promise<void> {
  if (!projectId) return;
  useChatStore.getState().setFeedback(message.id, rating);
  const { settings } = useSettingsStore.getState();
  await feedbackCommands
    .set(
      projectId,
      message.id,
      rating,
      reason,
      message.route_type ?? null,
      settings.generation_model,
      settings.provider_type,
      toolsUsed(message.content),
      message.content.includes("[SELECTED TEXT"),
      message.content.includes("<!--tool_entities:"),
    )
    .catch(() => {});
}

/** A version 4 UUID; `randomUUID` exists only where the page counts as a secure context. */
export function uuid(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export type DebugReport = {
  id: string;
  group_id: string;
  group_name: string;
  model: string;
  provider: string;
  app_version: string;
  message_count: number;
  user_notes?: string;
  messages: Array<{ id: string; role: string; content: string; created_at: string; route_type?: string }>;
};

export function buildDebugReport(
  group: ChatGroup | undefined,
  messages: ChatMessageRecord[],
  appVersion: string,
  notes: string,
  settings: { provider_type: string; generation_model: string },
  id: string = uuid(),
): DebugReport {
  const trimmed = notes.trim();
  return {
    id,
    group_id: group?.id ?? "",
    group_name: group?.name ?? "Unknown",
    model:
      settings.provider_type === "subscription" ? "subscription (server-managed)" : settings.generation_model,
    provider: settings.provider_type,
    app_version: appVersion,
    message_count: messages.length,
    ...(trimmed !== "" ? { user_notes: trimmed } : {}),
    messages: messages.map((m) => ({
      id: m.id,
      role: m.role,
      content: m.content,
      created_at: m.created_at,
      ...(m.route_type !== undefined ? { route_type: m.route_type } : {}),
    })),
  };
}

export const REPORT_FAILED = "Failed to send report. Please try again.";

/** What a refused report shows: the service's own {"error":"…"} text, else a plain sentence. */
export function reportFailureText(failure: unknown): string {
  const found = /\{"error":"([^"]*)"\}/.exec(failureText(failure));
  return found ? found[1] : REPORT_FAILED;
}

export async function sendDebugReport(notes: string): Promise<void> {
  const chat = useChatStore.getState();
  const version = await appCommands.getAppVersion().catch(() => "unknown");
  const group = chat.groups.find((g) => g.id === chat.activeGroupId);
  const report = buildDebugReport(group, chat.messages, version, notes, useSettingsStore.getState().settings);
  await debugReportCommands.send(report);
}
