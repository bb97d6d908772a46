// The decisions on a message's proposals: each runs through the core when it
// must, and is written back into the stored message so it survives a reload.
import { isLockedStatus } from "../manuscript/editor/chapterDocument";
import { useEditorStore } from "../manuscript/editor/editorStore";
import { onOutlineDecision } from "../manuscript/workspaceStore";
import { useFocusStore } from "../shell/focusStore";
import { chatCommands, proposalCommands } from "./chatCommands";
import { useChatStore } from "./chatStore";
import { parseMessageMetadata, rewriteMessage } from "./messageMetadata";
import { refreshScene, reloadAfterAccept } from "./projectReload";
import { PROSE_TOOLS, toolToRun } from "./proposals";
import { failureText } from "./streamChat";
import type { ToolArguments, ToolProposal, ToolResult } from "./types";

export const BOOK_LOCKED = "Book is locked";

const store = () => useChatStore.getState();
const focus = () => {
  const f = useFocusStore.getState();
  return { bookId: f.bookId, sceneId: f.sceneId };
};

function proposalsOf(messageId: string): ToolProposal[] | null {
  const message = store().messages.find((m) => m.id === messageId);
  return message ? parseMessageMetadata(message.content).proposals : null;
}

/** Rereads the message, applies the change to its proposals, and stores it (best effort). */
async function save(projectId: string, messageId: string, change: (list: ToolProposal[]) => ToolProposal[]) {
  const message = store().messages.find((m) => m.id === messageId);
  if (!message) return;
  const proposals = change(parseMessageMetadata(message.content).proposals);
  const content = rewriteMessage(message.content, { proposals });
  store().replaceMessage(messageId, content);
  await chatCommands.updateMessageContent(projectId, messageId, content).catch(() => {});
}

const setAt = (updates: Map<number, ToolProposal>) => (list: ToolProposal[]) =>
  list.map((p, i) => updates.get(i) ?? p);

const conflictOf = (result: ToolResult) =>
  typeof result.data === "object" &&
  result.data !== null &&
  (result.data as { conflict?: unknown }).conflict === true;

/** The proposal after one execution's result. */
function afterResult(p: ToolProposal, result: ToolResult, retryTs?: number): ToolProposal {
  const { error_message: _e, conflict: _c, _retryTs: _r, ...rest } = p;
  if (result.success) return { ...rest, status: "accepted" };
  return {
    ...rest,
    status: "error",
    error_message: result.message,
    ...(conflictOf(result) ? { conflict: true } : {}),
    ...(retryTs !== undefined ? { _retryTs: retryTs } : {}),
  };
}

function afterFailure(p: ToolProposal, failure: unknown, retryTs?: number): ToolProposal {
  return {
    ...p,
    status: "error",
    error_message: failureText(failure),
    ...(retryTs !== undefined ? { _retryTs: retryTs } : {}),
  };
}

async function run(projectId: string, tool: string, args: ToolArguments, retryTs?: number) {
  const { bookId, sceneId } = focus();
  return proposalCommands.executeToolCall(projectId, tool, args, bookId, sceneId).then(
    (result) => ({ result }),
    (failure: unknown) => ({ failure, retryTs }),
  );
}

const sceneArg = (p: ToolProposal) =>
  typeof p.arguments?.scene_id === "string" ? p.arguments.scene_id : null;

export async function acceptProposal(projectId: string, messageId: string, index: number): Promise<void> {
  const p = proposalsOf(messageId)?.[index];
  if (!p) return;
  const prose = PROSE_TOOLS.has(p.tool_name);
  if (prose && isLockedStatus(useEditorStore.getState().book?.status)) {
    await save(
      projectId,
      messageId,
      setAt(new Map([[index, { ...p, status: "error", error_message: BOOK_LOCKED }]])),
    );
    return;
  }
  const args: ToolArguments = { ...p.arguments };
  if (prose && p._originalContent !== undefined) args._original_content = p._originalContent;
  const now = Date.now();
  const outcome = await run(projectId, toolToRun(p), args, now);
  const updated =
    "result" in outcome ? afterResult(p, outcome.result, now) : afterFailure(p, outcome.failure, now);
  if ("result" in outcome && outcome.result.success) {
    if (prose) {
      const sceneId = outcome.result.entity_id || sceneArg(p) || focus().sceneId;
      if (sceneId) await proposalCommands.updateSceneStatus(projectId, sceneId, "ai_updated").catch(() => {});
      await reloadAfterAccept(projectId, p.tool_name === "write_scene");
      if (p.tool_name !== "write_scene") await refreshScene(projectId, sceneId);
    } else {
      await reloadAfterAccept(projectId);
    }
  }
  await save(projectId, messageId, setAt(new Map([[index, updated]])));
}

export async function acceptGroup(
  projectId: string,
  messageId: string,
  primary: number,
  relationships: number[],
): Promise<void> {
  const list = proposalsOf(messageId);
  const p = list?.[primary];
  if (!list || !p) return;
  const updates = new Map<number, ToolProposal>();
  const now = Date.now();
  const outcome = await run(projectId, toolToRun(p), { ...p.arguments }, now);
  const first =
    "result" in outcome ? afterResult(p, outcome.result, now) : afterFailure(p, outcome.failure, now);
  updates.set(primary, first);
  if (first.status === "accepted") {
    for (const j of relationships) {
      const r = list[j];
      const rel = await run(projectId, r.tool_name, { ...r.arguments });
      updates.set(j, "result" in rel ? afterResult(r, rel.result) : afterFailure(r, rel.failure));
    }
  }
  await reloadAfterAccept(projectId);
  for (const q of updates.values())
    if (PROSE_TOOLS.has(q.tool_name) && q.status === "accepted")
      await refreshScene(projectId, sceneArg(q) ?? focus().sceneId);
  await save(projectId, messageId, setAt(updates));
}

export async function acceptAll(projectId: string, messageId: string): Promise<void> {
  const list = proposalsOf(messageId);
  if (!list) return;
  const indexes = list.flatMap((p, i) => (p.status === "proposed" ? [i] : []));
  if (indexes.length === 0) return;
  const { bookId, sceneId } = focus();
  const updates = new Map<number, ToolProposal>();
  try {
    const results = await proposalCommands.executeBatch(
      projectId,
      indexes.map((i) => ({ tool_name: list[i].tool_name, arguments: list[i].arguments })),
      bookId,
      sceneId,
    );
    for (const [k, i] of indexes.entries()) {
      const result = results[k];
      // No answer for this one: it stays proposed.
      if (!result) continue;
      updates.set(i, afterResult(list[i], result));
      if (result.success && list[i].tool_name === "write_scene" && result.entity_id)
        await proposalCommands.updateSceneStatus(projectId, result.entity_id, "ai_updated").catch(() => {});
    }
    await reloadAfterAccept(projectId);
    for (const [i, q] of updates)
      if (PROSE_TOOLS.has(q.tool_name) && q.status === "accepted")
        await refreshScene(projectId, sceneArg(list[i]) ?? focus().sceneId);
  } catch (failure) {
    for (const i of indexes) updates.set(i, afterFailure(list[i], failure));
  }
  await save(projectId, messageId, setAt(updates));
}

const withStatus = (from: string | null, to: string) => (p: ToolProposal) =>
  from === null || p.status === from ? { ...p, status: to } : p;

export const dismissProposal = (projectId: string, messageId: string, index: number) =>
  save(projectId, messageId, (list) => list.map((p, i) => (i === index ? { ...p, status: "dismissed" } : p)));

export const includeProposal = (projectId: string, messageId: string, index: number) =>
  save(projectId, messageId, (list) =>
    list.map((p, i) => (i === index ? withStatus("dismissed", "proposed")(p) : p)),
  );

export const dismissGroup = (projectId: string, messageId: string, members: number[]) =>
  save(projectId, messageId, (list) =>
    list.map((p, i) => (members.includes(i) ? withStatus(null, "dismissed")(p) : p)),
  );

export const includeGroup = (projectId: string, messageId: string, members: number[]) =>
  save(projectId, messageId, (list) =>
    list.map((p, i) => (members.includes(i) ? withStatus("dismissed", "proposed")(p) : p)),
  );

export const dismissAll = (projectId: string, messageId: string) =>
  save(projectId, messageId, (list) => list.map(withStatus("proposed", "dismissed")));

/** Save edits of a prose proposal: the assistant's first text is kept for the authorship marking. */
export const editProposalContent = (projectId: string, messageId: string, index: number, text: string) =>
  save(projectId, messageId, (list) =>
    list.map((p, i) => {
      if (i !== index) return p;
      const first =
        p._originalContent ?? (typeof p.arguments.content === "string" ? p.arguments.content : "");
      return { ...p, _originalContent: first, arguments: { ...p.arguments, content: text } };
    }),
  );

/** The workspace board's outline review marks the newest message holding the preview. */
export async function annotateOutlinePreview(
  projectId: string,
  status: "accepted" | "dismissed",
): Promise<void> {
  const messages = store().messages;
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role !== "assistant" || !m.content.includes("outline_preview")) continue;
    const results = parseMessageMetadata(m.content).results;
    const at = results.findIndex((r) => r.entity_type === "outline_preview");
    if (at < 0) continue;
    const content = rewriteMessage(m.content, {
      results: results.map((r, k) => (k === at ? { ...r, outline_status: status } : r)),
    });
    store().replaceMessage(m.id, content);
    await chatCommands.updateMessageContent(projectId, m.id, content).catch(() => {});
    return;
  }
}

onOutlineDecision((projectId, status) => void annotateOutlinePreview(projectId, status));
