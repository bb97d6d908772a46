// The records the settings commands answer with, as the interface reads them.

export type ProviderId = "none" | "ollama" | "open_ai" | "anthropic" | "subscription";
export type EmbeddingProviderId = "built_in" | "ollama" | "open_ai";

export type Settings = {
  provider_type: ProviderId;
  generation_model: string;
  generation_temperature: number;
  router_model: string;
  router_temperature: number;
  summarise_model: string;
  ollama_base_url: string;
  openai_api_key: string;
  anthropic_api_key: string;
  subscription_token: string;
  retrieval_k: number;
  principles_k: number;
  setup_completed: boolean;
  walkthrough_completed: boolean;
  ollama_read_tools: boolean;
  ollama_write_tools: boolean;
  openai_read_tools: boolean;
  openai_write_tools: boolean;
  anthropic_read_tools: boolean;
  anthropic_write_tools: boolean;
  ollama_max_read_turns: number;
  ollama_max_write_turns: number;
  openai_max_read_turns: number;
  openai_max_write_turns: number;
  anthropic_max_read_turns: number;
  anthropic_max_write_turns: number;
  ollama_inject_story_bible: boolean;
  openai_inject_story_bible: boolean;
  anthropic_inject_story_bible: boolean;
  ollama_num_ctx: number;
  ollama_keep_alive: string;
  agent_max_read_turns: number;
  agent_max_write_turns: number;
  show_trace: boolean;
  debug_dump_requests: boolean;
  embedding_provider: EmbeddingProviderId;
  auto_index: boolean;
  auto_index_debounce_secs: number;
  embedding_model: string;
  chunk_size: number;
  chunk_overlap: number;
  conversation_window: number;
  summarise_after: number;
};

/** Where the core keeps the keys: the system's credential store, or its private file. */
export type KeyStorage = { kind: "system" } | { kind: "file"; path: string };

/** The settings commands answer with the record and where its keys are kept. */
export type SettingsReply = Settings & { key_storage?: KeyStorage };

export type ModelDetail = {
  name: string;
  size_bytes?: number | null;
  parameter_size?: string | null;
  quantization?: string | null;
  supports_tools: boolean;
};

export type SubscriptionBalance = {
  budget_credits: number;
  spent_credits: number;
  remaining_credits: number;
};

export type ProviderStatus = {
  connected: boolean;
  models: string[];
  model_details?: ModelDetail[] | null;
  provider_type: ProviderId;
  message: string;
  subscription_balance?: SubscriptionBalance | null;
};

/** Whether the bundled embedding model's files are where the program looks. */
export type BuiltinModelStatus = {
  available: boolean;
  model_name: string;
  found_in: string | null;
  searched: string[];
  files: string[];
};

export type SystemInfo = {
  total_memory_bytes: number;
  arch: string;
  os: string;
  is_apple_silicon: boolean;
};

export type PullEvent =
  | {
      type: "progress";
      data: { model: string; status: string; total: number | null; completed: number | null };
    }
  | { type: "complete"; data: { model: string } }
  | { type: "error"; data: { model: string; message: string } };

export type IndexProgress = { type: "progress"; data: { current: number; total: number; book_name: string } };

export type IndexResult = {
  total_indexed: number;
  total_unchanged: number;
  total_failed: number;
  first_error?: string | null;
  /** A run the writer cancelled: what it indexed stays. */
  cancelled?: boolean;
};
