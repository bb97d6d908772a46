// The sections behind "Advanced Settings": retrieval, tools, embeddings and
// indexing, and the agent loop. Tool and loop settings are kept per provider.
import { useState } from "react";
import type { AiTabState } from "./aiTabState";
import { BuiltinModelNote } from "./BuiltinModelNote";
import { IndexRebuild } from "./IndexRebuild";
import { ModelPicker } from "./ModelPicker";
import { NumberField } from "./NumberField";
import { OptionCard } from "./OptionCard";
import { providerLabel } from "./presets";
import { useSettingsStore } from "./settingsStore";
import type { EmbeddingProviderId, Settings } from "./types";

type ToolPrefix = "ollama" | "openai" | "anthropic";

const CONTEXT_WINDOWS: Array<[number, string]> = [
  [8192, "8k — minimal (saves memory)"],
  [16384, "16k — standard"],
  [24576, "24k — extended"],
  [32768, "32k — large"],
  [49152, "48k — very large"],
  [65536, "64k — maximum"],
];

const KEEP_ALIVE: Array<[string, string]> = [
  ["5m", "5 minutes"],
  ["30m", "30 minutes (recommended)"],
  ["1h", "1 hour"],
  ["-1", "Keep loaded indefinitely"],
];

const EMBEDDINGS: Record<
  EmbeddingProviderId,
  { label: string; description: string; model: string; auto: boolean }
> = {
  built_in: {
    label: "Built-in",
    description: "Bundled model. Fast, free, works offline.",
    model: "all-MiniLM-L6-v2",
    auto: true,
  },
  ollama: {
    label: "Ollama",
    description: "Use an Ollama embedding model. Requires Ollama running locally or on your network.",
    model: "nomic-embed-text:v1.5",
    auto: true,
  },
  open_ai: {
    label: "OpenAI",
    description: "Use OpenAI's embedding API. Requires an API key. Small per-request cost.",
    model: "text-embedding-3-small",
    auto: false,
  },
};

// While the bundled model's files are missing the card says so, rather than
// promise what the box below it says cannot happen.
const BUILT_IN_MISSING = "Bundled model. Its files are missing, so it cannot run yet.";

const BUILT_IN_WAITS = " Nothing is indexed until the bundled model's files are in place.";

const AUTO_INDEX_NOTE: Record<EmbeddingProviderId, string> = {
  built_in: " Uses the bundled model - no cost, runs locally.",
  ollama: " Uses your local Ollama instance - no cost.",
  open_ai: " Uses your OpenAI API key - Check with your provider for pricing.",
};

function Checkbox({
  label,
  description,
  checked,
  onChange,
}: {
  label: string;
  description: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <div className="settings-field">
      <label className="settings-check">
        <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
        {label}
      </label>
      <p className="settings-field__hint">{description}</p>
    </div>
  );
}

export function AdvancedSettings({ tab }: { tab: AiTabState }) {
  const [open, setOpen] = useState(false);
  const builtinModel = useSettingsStore((s) => s.builtinModel);
  const { draft, edit } = tab;
  const provider = draft.provider_type;
  if (provider === "none") return null;
  const prefix: ToolPrefix | null =
    provider === "ollama"
      ? "ollama"
      : provider === "open_ai"
        ? "openai"
        : provider === "anthropic"
          ? "anthropic"
          : null;
  const key = (suffix: string) => `${prefix}_${suffix}` as keyof Settings;
  const label = providerLabel(provider);
  const embedding = draft.embedding_provider;
  const builtinMissing = builtinModel !== null && !builtinModel.available;
  const embeddingChoices = (Object.keys(EMBEDDINGS) as EmbeddingProviderId[]).filter(
    (id) => id !== "open_ai" || provider === "open_ai",
  );

  return (
    <div className="advanced">
      <button type="button" className="advanced__toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className={`advanced__chevron${open ? " advanced__chevron--open" : ""}`}>▶</span> Advanced
        Settings
      </button>
      {open && (
        <>
          <section className="settings-section" aria-label="Retrieval">
            <h3 className="settings-section__title">Retrieval</h3>
            <NumberField
              label="Context Chunks"
              description="Number of relevant text chunks retrieved for context when generating responses."
              value={draft.retrieval_k}
              min={1}
              max={20}
              onChange={(v) => edit({ retrieval_k: Math.round(v) })}
            />
          </section>

          {prefix && (
            <section className="settings-section" aria-label="AI Tool Capabilities">
              <h3 className="settings-section__title">AI Tool Capabilities</h3>
              <p className="settings-field__hint">
                {`Control which tools the AI can use with ${label}. These settings are saved per provider.`}
              </p>
              <Checkbox
                label="Read Tools"
                description="Allow the AI to look up characters, locations, items, read manuscript content, and search the project."
                checked={draft[key("read_tools")] as boolean}
                onChange={(v) => edit({ [key("read_tools")]: v })}
              />
              <Checkbox
                label="Write Tools"
                description="Allow the AI to create characters, locations, items, write new scenes, and modify manuscript content. Changes always require your approval before being saved."
                checked={draft[key("write_tools")] as boolean}
                onChange={(v) => edit({ [key("write_tools")]: v })}
              />
            </section>
          )}

          <section className="settings-section" aria-label="Embedding & Indexing">
            <h3 className="settings-section__title">Embedding &amp; Indexing</h3>
            <div className="settings-field">
              <span className="settings-field__label">Embedding Provider</span>
              <p className="settings-field__hint">
                Choose how document embeddings are generated for search and context retrieval.
              </p>
              <div className="option-cards" role="radiogroup" aria-label="Embedding Provider">
                {embeddingChoices.map((id) => (
                  <OptionCard
                    key={id}
                    label={EMBEDDINGS[id].label}
                    description={
                      id === "built_in" && builtinMissing ? BUILT_IN_MISSING : EMBEDDINGS[id].description
                    }
                    selected={embedding === id}
                    onSelect={() =>
                      edit({
                        embedding_provider: id,
                        embedding_model: EMBEDDINGS[id].model,
                        auto_index: EMBEDDINGS[id].auto,
                      })
                    }
                  />
                ))}
              </div>
            </div>
            <BuiltinModelNote draft={draft} edit={edit} />
            {embedding === "ollama" && (
              <ModelPicker
                label="Embedding Model"
                description="Ollama embedding model for document search. Run `ollama pull nomic-embed-text` to install the default."
                value={draft.embedding_model}
                models={[
                  "nomic-embed-text:v1.5",
                  "mxbai-embed-large",
                  "all-minilm",
                  "snowflake-arctic-embed",
                ]}
                onChange={(embedding_model) => edit({ embedding_model })}
              />
            )}
            {embedding === "open_ai" && (
              <ModelPicker
                label="Embedding Model"
                description="OpenAI embedding model for document search. text-embedding-3-small is recommended (fast and affordable)."
                value={draft.embedding_model}
                models={["text-embedding-3-small", "text-embedding-3-large", "text-embedding-ada-002"]}
                onChange={(embedding_model) => edit({ embedding_model })}
              />
            )}
            {tab.embeddingChanged && (
              <p className="settings-warning">
                Changing the embedding provider or model will invalidate all existing indexes. You will need
                to rebuild the index after saving.
              </p>
            )}
            <IndexRebuild embeddingChanged={tab.embeddingChanged} />
            <Checkbox
              label="Keep index up to date automatically"
              description={
                "Re-indexes scenes when you navigate away or after extended editing." +
                (embedding === "built_in" && builtinMissing ? BUILT_IN_WAITS : AUTO_INDEX_NOTE[embedding])
              }
              checked={draft.auto_index}
              onChange={(auto_index) => edit({ auto_index })}
            />
          </section>

          {prefix && (
            <section className="settings-section" aria-label="Agent Loop">
              <h3 className="settings-section__title">Agent Loop</h3>
              <p className="settings-field__hint">
                {`These limits control how many tool calls the AI can make per message with ${label}. Settings are saved independently for each provider.`}
              </p>
              <NumberField
                label="Max Read Turns"
                description={`How many read/lookup tool calls per message (default ${prefix === "ollama" ? 8 : 15}).`}
                value={draft[key("max_read_turns")] as number}
                min={1}
                max={30}
                onChange={(v) => edit({ [key("max_read_turns")]: v })}
              />
              <NumberField
                label="Max Write Turns"
                description={`How many proposal/write tool calls per message (default ${prefix === "ollama" ? 8 : 12}). Each proposal generates a card for you to accept or reject.`}
                value={draft[key("max_write_turns")] as number}
                min={1}
                max={20}
                onChange={(v) => edit({ [key("max_write_turns")]: v })}
              />
              <Checkbox
                label="Auto-inject Story Bible"
                description="Automatically include the full story bible (characters, items, timelines, knowledge entries) in the system prompt instead of relying on a tool call. Recommended for local models that may use too many tool calls to gather context."
                checked={draft[key("inject_story_bible")] as boolean}
                onChange={(v) => edit({ [key("inject_story_bible")]: v })}
              />
              {prefix === "ollama" && (
                <>
                  <div className="settings-field">
                    <label className="settings-field__label">
                      Context Window Size
                      <select
                        className="input"
                        value={draft.ollama_num_ctx}
                        onChange={(e) => edit({ ollama_num_ctx: Number(e.target.value) })}
                      >
                        {CONTEXT_WINDOWS.map(([value, text]) => (
                          <option key={value} value={value}>
                            {text}
                          </option>
                        ))}
                      </select>
                    </label>
                    <p className="settings-field__hint">
                      How much conversation context Ollama can use per message. Larger values let the AI see
                      more of your conversation history and book data, but require more RAM. If responses
                      become very slow, try a smaller value. Set automatically during setup based on your
                      hardware.
                    </p>
                  </div>
                  <div className="settings-field">
                    <label className="settings-field__label">
                      Model Keep Alive
                      <select
                        className="input"
                        value={draft.ollama_keep_alive}
                        onChange={(e) => edit({ ollama_keep_alive: e.target.value })}
                      >
                        {KEEP_ALIVE.map(([value, text]) => (
                          <option key={value} value={value}>
                            {text}
                          </option>
                        ))}
                      </select>
                    </label>
                    <p className="settings-field__hint">
                      How long the chat model stays loaded in memory after a request. Longer values mean
                      faster responses when you return to the AI after reading or editing, but use more memory
                      while idle. If responses are slow after a break, increase this value.
                    </p>
                  </div>
                </>
              )}
            </section>
          )}
        </>
      )}
    </div>
  );
}
