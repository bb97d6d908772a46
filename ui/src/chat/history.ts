// The conversation as the next turn receives it: the visible text of each
// answer, with notes telling the model what became of its proposals.
import { parseMessageMetadata } from "./messageMetadata";
import type { ChatMessageRecord, MessageInput, ToolProposal } from "./types";

const OUTLINE_NOTES: Record<string, string> = {
  accepted:
    "[OUTLINE ACCEPTED: The user accepted this outline preview and the changes have been applied. Do NOT re-propose the same changes.]",
  dismissed:
    "[OUTLINE DISMISSED: The user dismissed this outline preview. The changes were NOT applied. Discuss further before making new outline changes.]",
};

const PROPOSAL_NOTES: Array<[string, (list: string) => string]> = [
  [
    "accepted",
    (l) =>
      `[ALREADY APPLIED: The user accepted these proposals and they have been executed: ${l}. Do NOT re-propose them.]`,
  ],
  ["dismissed", (l) => `[DISMISSED: The user rejected these proposals: ${l}. Do NOT re-propose them.]`],
  [
    "proposed",
    (l) => `[PENDING REVIEW: These proposals are still awaiting user review: ${l}. Do NOT re-propose them.]`,
  ],
];

function proposalEntry(p: ToolProposal): string {
  const name = p.arguments?.name;
  return `${p.tool_name}(${typeof name === "string" && name !== "" ? name : p.tool_name})`;
}

export function assistantHistoryContent(content: string): string {
  const meta = parseMessageMetadata(content);
  const notes: string[] = [];
  const outline = meta.results.find((r) => r.entity_type === "outline_preview");
  const outlineNote = outline?.outline_status ? OUTLINE_NOTES[outline.outline_status] : undefined;
  if (outlineNote) notes.push(outlineNote);
  for (const [status, note] of PROPOSAL_NOTES) {
    const these = meta.proposals.filter((p) => p.status === status);
    if (these.length > 0) notes.push(note(these.map(proposalEntry).join(", ")));
  }
  let base = meta.text;
  if (base.trim() === "" && meta.results.length > 0) {
    base = meta.results
      .filter((r) => r.message)
      .map((r) => `[${r.tool_name}: ${r.message}]`)
      .join("\n");
  }
  if (notes.length > 0) return (base + notes.map((n) => `\n\n${n}`).join("")).trim();
  return base !== "" ? base : content;
}

/** The history of a new message: every user and assistant message before it. */
export function buildHistory(messages: ChatMessageRecord[]): MessageInput[] {
  return messages
    .filter((m) => m.role === "user" || m.role === "assistant")
    .map((m) => ({
      role: m.role,
      content: m.role === "assistant" ? assistantHistoryContent(m.content) : m.content,
    }));
}

/** The history of a retry: the stored contents unchanged, without the failed message. */
export function buildRetryHistory(messages: ChatMessageRecord[]): MessageInput[] {
  return messages
    .slice(0, -1)
    .filter((m) => m.role === "user" || m.role === "assistant")
    .map((m) => ({ role: m.role, content: m.content }));
}
