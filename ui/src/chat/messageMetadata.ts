// The comments that lead a stored assistant message: tool results, proposals,
// entity names and thinking, then a line break and the visible text.
import type { ToolProposal, ToolResult } from "./types";

export type MessageMetadata = {
  results: ToolResult[];
  proposals: ToolProposal[];
  entityNames: string[];
  thinking: string;
  thinkingDurationSecs: number;
  text: string;
};

const TAGS = [
  "tool_results",
  "tool_proposals",
  "tool_entities",
  "tool_calls",
  "thinking",
  "thinking_duration",
];
type Tag = (typeof TAGS)[number];

const START = /^<!--([a-z_]+):/;

type Found = { value: string; end: number };

function readValue(tag: Tag, content: string, from: number): Found | null {
  const lineEnd = content.indexOf("\n", from);
  const limit = lineEnd < 0 ? content.length : lineEnd;
  let first: Found | null = null;
  // A value may hold "-->" inside a JSON text: the first close that leaves a readable value wins.
  for (let at = content.indexOf("-->", from); at >= 0 && at < limit; at = content.indexOf("-->", at + 1)) {
    const found = { value: content.slice(from, at), end: at + 3 };
    first ??= found;
    if (readable(tag, found.value)) return found;
  }
  return first;
}

function readable(tag: Tag, value: string): boolean {
  if (tag === "thinking_duration") return /^\d+$/.test(value);
  if (tag === "tool_calls") return true;
  try {
    JSON.parse(value);
    return true;
  } catch {
    return false;
  }
}

function parseJson<T>(value: string | undefined, accept: (v: unknown) => v is T, fallback: T): T {
  if (value === undefined) return fallback;
  try {
    const parsed: unknown = JSON.parse(value);
    return accept(parsed) ? parsed : fallback;
  } catch {
    return fallback;
  }
}

const isArray = <T>(v: unknown): v is T[] => Array.isArray(v);
const isString = (v: unknown): v is string => typeof v === "string";

/**
 * Reads the comments of the leading run only: a comment-like text further on
 * is the model's own visible text and never becomes a card.
 */
export function parseMessageMetadata(content: string): MessageMetadata {
  const values = new Map<Tag, string>();
  let at = 0;
  for (;;) {
    const start = START.exec(content.slice(at, at + 40));
    if (!start || !TAGS.includes(start[1])) break;
    const found = readValue(start[1], content, at + start[0].length);
    if (!found) break;
    if (!values.has(start[1])) values.set(start[1], found.value);
    at = found.end;
  }
  const duration = values.get("thinking_duration");
  return {
    results: parseJson(values.get("tool_results"), isArray<ToolResult>, []),
    proposals: parseJson(values.get("tool_proposals"), isArray<ToolProposal>, []),
    entityNames: parseJson(values.get("tool_entities"), isArray<string>, []),
    thinking: parseJson(values.get("thinking"), isString, ""),
    thinkingDurationSecs: duration !== undefined && /^\d+$/.test(duration) ? Number(duration) : 0,
    text: content.slice(at).replace(/^[\r\n]+/, ""),
  };
}

// ">" occurs in JSON only inside strings, so this escape keeps the value the same.
const compact = (value: unknown) => JSON.stringify(value).replace(/-->/g, "--\\u003e");

/** The stored form again; a tool calls comment is not written back. */
export function composeMessageMetadata(
  results: ToolResult[],
  proposals: ToolProposal[],
  text: string,
  entityNames: string[],
  thinking: string,
  thinkingDurationSecs: number,
): string {
  let comments = "";
  if (results.length > 0) comments += `<!--tool_results:${compact(results)}-->`;
  if (proposals.length > 0) comments += `<!--tool_proposals:${compact(proposals)}-->`;
  if (entityNames.length > 0) comments += `<!--tool_entities:${compact(entityNames)}-->`;
  if (thinking !== "") {
    comments += `<!--thinking:${compact(thinking)}-->`;
    comments += `<!--thinking_duration:${Math.max(0, Math.round(thinkingDurationSecs))}-->`;
  }
  // A text that itself opens like a comment keeps a line break in front, so it is never read as one.
  if (comments === "") return text.startsWith("<!--") ? `\n${text}` : text;
  return `${comments}\n${text}`;
}

/** A message with its proposals (or results) changed, everything else kept. */
export function rewriteMessage(
  content: string,
  change: { proposals?: ToolProposal[]; results?: ToolResult[] },
): string {
  const meta = parseMessageMetadata(content);
  return composeMessageMetadata(
    change.results ?? meta.results,
    change.proposals ?? meta.proposals,
    meta.text,
    meta.entityNames,
    meta.thinking,
    meta.thinkingDurationSecs,
  );
}
