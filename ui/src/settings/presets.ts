// The interface's fixed tables about providers and models, and the small rules
// the settings page, the setup wizard and the import wizard share.
import type { ModelDetail, ProviderId, Settings } from "./types";

export const DEFAULT_OLLAMA_URL = "http://localhost:11434";

/** The interface's own fallback record: before the first load, and when loading fails. */
export const defaultUiSettings: Settings = {
  provider_type: "ollama",
  generation_model: "qwen3.5:9b",
  generation_temperature: 0.4,
  router_model: "qwen3.5:4b",
  router_temperature: 0,
  summarise_model: "qwen3.5:4b",
  ollama_base_url: DEFAULT_OLLAMA_URL,
  openai_api_key: "",
  anthropic_api_key: "",
  subscription_token: "",
  retrieval_k: 5,
  principles_k: 3,
  setup_completed: false,
  walkthrough_completed: false,
  ollama_read_tools: true,
  ollama_write_tools: true,
  openai_read_tools: true,
  openai_write_tools: true,
  anthropic_read_tools: true,
  anthropic_write_tools: true,
  ollama_max_read_turns: 8,
  ollama_max_write_turns: 8,
  openai_max_read_turns: 15,
  openai_max_write_turns: 12,
  anthropic_max_read_turns: 15,
  anthropic_max_write_turns: 12,
  ollama_inject_story_bible: true,
  openai_inject_story_bible: false,
  anthropic_inject_story_bible: false,
  ollama_num_ctx: 16384,
  ollama_keep_alive: "30m",
  agent_max_read_turns: 15,
  agent_max_write_turns: 12,
  show_trace: false,
  debug_dump_requests: false,
  embedding_provider: "built_in",
  auto_index: true,
  auto_index_debounce_secs: 5,
  embedding_model: "all-MiniLM-L6-v2",
  chunk_size: 2000,
  chunk_overlap: 200,
  conversation_window: 10,
  summarise_after: 12,
};

export type ModelTrio = { generation_model: string; router_model: string; summarise_model: string };

export const providerModelPresets: Partial<Record<ProviderId, ModelTrio>> = {
  ollama: { generation_model: "qwen3.5:9b", router_model: "qwen3.5:4b", summarise_model: "qwen3.5:4b" },
  open_ai: { generation_model: "gpt-4o", router_model: "gpt-4o-mini", summarise_model: "gpt-4o-mini" },
  anthropic: {
    generation_model: "claude-sonnet-4-6",
    router_model: "claude-haiku-4-5",
    summarise_model: "claude-haiku-4-5",
  },
};

export type ProviderOption = { id: ProviderId; label: string; description: string; guide: string | null };

export const providerOptions: ProviderOption[] = [
  {
    id: "none",
    label: "No AI",
    description: "Write without AI — no setup needed, all writing tools still work",
    guide: null,
  },
  {
    id: "anthropic",
    label: "Anthropic",
    description: "Claude Sonnet, Opus and more — requires an API key",
    guide: "/docs/anthropic-setup",
  },
  {
    id: "open_ai",
    label: "OpenAI",
    description: "GPT-4o, o3 and more — requires an API key",
    guide: "/docs/openai-setup",
  },
  {
    id: "ollama",
    label: "Ollama",
    description: "Run models locally — free, private, no API key needed",
    guide: "/docs/ollama-local",
  },
  {
    id: "subscription",
    label: "Tolvan Subscription (BETA)",
    description: "Requires a Tolvan subscription token",
    guide: null,
  },
];

const WIZARD_DESCRIPTIONS: Partial<Record<ProviderId, string>> = {
  anthropic: "Claude Sonnet, Opus - requires an API key",
  open_ai: "GPT-4o, GPT-4.1 and more - requires an API key",
  ollama: "Run models locally - free, private, no API key needed",
  subscription: "Requires a Tolvan subscription token",
};

export const wizardProviderOptions: ProviderOption[] = providerOptions
  .filter((o) => o.id !== "none")
  .map((o) => ({ ...o, description: WIZARD_DESCRIPTIONS[o.id] ?? o.description }));

export const providerLabel = (id: ProviderId): string =>
  providerOptions.find((o) => o.id === id)?.label ?? id;

export const openAiModelList = [
  "gpt-4.1",
  "gpt-4.1-mini",
  "gpt-4.1-nano",
  "gpt-4o",
  "gpt-4o-mini",
  "gpt-4-turbo",
  "o3-mini",
  "o4-mini",
];

export const anthropicModelList = ["claude-sonnet-4-6", "claude-opus-4-6", "claude-haiku-4-5"];

export type TierId = "light" | "standard" | "performance";

export type ModelTier = {
  id: TierId;
  label: string;
  description: string;
  generation: string;
  router: string;
  summarise: string;
  diskGb: number;
  pull: string[];
  contextWindow: number;
};

export type TierRecommendation = {
  availableTiers: ModelTier[];
  recommendedTierId: TierId;
  generation: string;
  router: string;
  summarise: string;
  tierLabel: string;
};

const GIB = 1073741824;
const MIB = 1048576;

export function recommendModelTier(totalMemoryBytes: number, isAppleSilicon: boolean): TierRecommendation {
  const m = totalMemoryBytes / GIB;
  const name = (model: string) => (isAppleSilicon ? `${model}-mlx` : model);
  const tier = (
    id: TierId,
    label: string,
    description: string,
    generation: string,
    diskGb: number,
    contextWindow: number,
  ): ModelTier => {
    const small = name("qwen3.5:4b");
    const big = name(generation);
    return {
      id,
      label,
      description,
      generation: big,
      router: small,
      summarise: small,
      diskGb,
      pull: big === small ? [big] : [big, small],
      contextWindow,
    };
  };
  const light = tier(
    "light",
    "Lightweight",
    "Fastest responses, lower quality. Good for older or less powerful machines.",
    "qwen3.5:4b",
    3,
    16384,
  );
  const standard = tier(
    "standard",
    "Standard",
    "Good balance of speed and quality. Recommended for most users.",
    "qwen3.5:9b",
    9,
    m >= 24 ? 32768 : 24576,
  );
  const performance = tier(
    "performance",
    "Performance",
    "Best quality, slower responses. For powerful machines with plenty of RAM.",
    "qwen3.5:27b",
    20,
    m >= 48 ? 32768 : 24576,
  );
  const [availableTiers, recommended] =
    m >= 28
      ? [[light, standard, performance], standard]
      : m >= 12
        ? [[light, standard], standard]
        : [[light], light];
  return {
    availableTiers,
    recommendedTierId: recommended.id,
    generation: recommended.generation,
    router: recommended.router,
    summarise: recommended.summarise,
    tierLabel: `${Math.round(m)} GB RAM detected`,
  };
}

/** The models a picker offers: the status's list for Ollama, the fixed lists otherwise. */
export function modelsForProvider(provider: string, availableModels: string[]): string[] {
  if (provider === "ollama") return availableModels;
  if (provider === "open_ai") return openAiModelList;
  if (provider === "anthropic") return anthropicModelList;
  return [];
}

export function formatModelSize(bytes: number): string {
  const g = bytes / GIB;
  return g >= 1 ? `${g.toFixed(1)} GB` : `${Math.round(bytes / MIB)} MB`;
}

export type MemoryRisk = "safe" | "heavy" | "dangerous";

export function modelMemoryRisk(bytes: number | null | undefined): MemoryRisk {
  if (!bytes) return "safe";
  const g = bytes / GIB;
  return g >= 30 ? "dangerous" : g >= 15 ? "heavy" : "safe";
}

export function modelBadge(
  detail: ModelDetail | null | undefined,
): { text: string; risk: MemoryRisk } | null {
  if (!detail?.size_bytes) return null;
  const parts = [detail.parameter_size, detail.quantization, formatModelSize(detail.size_bytes)].filter(
    (p): p is string => !!p,
  );
  return { text: parts.join(" · "), risk: modelMemoryRisk(detail.size_bytes) };
}

/**
 * A model as a list offers it: its name and, in parentheses, its size and
 * "no tool support" when `marksTools` asks and the model cannot call tools
 * (an embedding model, an old chat model).
 */
export function modelOptionText(
  name: string,
  detail: ModelDetail | null | undefined,
  marksTools: boolean,
): string {
  const parts = [
    detail?.size_bytes ? formatModelSize(detail.size_bytes) : null,
    marksTools && detail && !detail.supports_tools ? "no tool support" : null,
  ].filter((p): p is string => p !== null);
  return parts.length ? `${name} (${parts.join(", ")})` : name;
}

/** A stored name against a list: a dated name such as "claude-sonnet-4-20250514" finds its family. */
export function matchModelName(value: string, models: string[]): string {
  if (models.length === 0 || models.includes(value)) return value;
  const short = value.replace(/-\d{8}$/, "");
  return models.find((m) => m === short || m.startsWith(short)) ?? value;
}
