// The chat records as the core answers them and as the panel keeps them.

export type ChatGroup = {
  id: string;
  name: string;
  category: string;
  system_prompt: string;
  created_at: string;
  updated_at: string;
};

export type ChatMessageRecord = {
  id: string;
  group_id: string;
  role: string;
  content: string;
  token_count: number | null;
  created_at: string;
  /** Set on answers appended by a turn in this session. */
  write_action?: boolean;
  route_type?: string;
};

export type ProposalStatus = "proposed" | "accepted" | "dismissed" | "error";

export type ToolArguments = Record<string, unknown>;

export type ToolProposal = {
  tool_name: string;
  arguments: ToolArguments;
  status: ProposalStatus | string;
  error_message?: string;
  conflict?: boolean;
  _retryTs?: number;
  _originalContent?: string;
};

export type ToolResult = {
  tool_name: string;
  success: boolean;
  message: string;
  entity_type?: string | null;
  entity_id?: string | null;
  entity_name?: string | null;
  data?: unknown;
  outline_status?: "accepted" | "dismissed";
};

export type ToolActivity = { tool_name: string; label: string; status: string };

export type StructuralRef = { level: string; identifier: string };

export type RouterDecision = {
  task_type?: string;
  chapters?: string[];
  tone?: string;
  retrieval_mode?: string;
  search_queries?: string[];
  write_action?: boolean;
  title?: string | null;
  structural_refs?: StructuralRef[];
};

export type TraceStep = { label: string; data: unknown; elapsed_ms: number };
export type PipelineTrace = { steps: TraceStep[]; total_ms: number };

export type MessageInput = { role: string; content: string };

/** One message of a turn's channel. */
export type ChatEvent =
  | { type: "status"; data: string }
  | { type: "route"; data: RouterDecision | null }
  | { type: "trace"; data: PipelineTrace }
  | { type: "token"; data: string }
  | { type: "thinking"; data: string }
  | { type: "tool_proposals"; data: ToolProposal[] }
  | { type: "tool_activity"; data: ToolActivity }
  | { type: "memory_saved"; data: { content: string; category: string } }
  | {
      type: "context_usage";
      data: { used_chars: number; budget_chars: number; message_count: number };
    }
  | { type: "outline_preview"; data: unknown }
  | { type: "done"; data: { content: string; message_id: string | null } }
  | { type: "error"; data: string };

export type StreamingAnswer = {
  role: "assistant";
  content: string;
  thinking: string;
  status: string;
  route: RouterDecision | null;
  toolProposals: ToolProposal[];
  toolActivities: ToolActivity[];
};

export type PendingSelection = {
  id: string;
  text: string;
  from: number;
  to: number;
  sceneId: string | null;
  sceneName: string;
  chapterName: string;
};

export type CanonEntitySuggestion = {
  id: string;
  name: string;
  subtitle?: string | null;
  entity_type: string;
};

export type ContextUsage = { usedChars: number; budgetChars: number; messageCount: number };

export type MemoryNotification = { content: string; category: string; timestamp: number };

export type FailedSend = {
  projectId: string;
  message: string;
  mentions: string[] | undefined;
  bookId: string | null | undefined;
  sceneId: string | null | undefined;
};

export type Rating = "up" | "down";

export type MessageFeedback = {
  id: string;
  message_id: string;
  rating: Rating;
  category: string | null;
};
