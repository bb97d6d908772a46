// The three models and the two temperatures, once the provider's models are known.
import type { AiTabState } from "./aiTabState";
import { ModelPicker } from "./ModelPicker";
import { NumberField } from "./NumberField";

export function ModelsSection({ tab }: { tab: AiTabState }) {
  const { draft, edit, models, showPickers, providerChanged } = tab;
  if (draft.provider_type === "none" || draft.provider_type === "subscription") return null;
  if (!showPickers) {
    const keyless =
      (draft.provider_type === "open_ai" && draft.openai_api_key === "") ||
      (draft.provider_type === "anthropic" && draft.anthropic_api_key === "");
    return (
      <section className="settings-section" aria-label="Models">
        <h3 className="settings-section__title">Models</h3>
        <p className="settings-field__hint">
          {keyless
            ? "Add your API key above and test the connection to see available models."
            : providerChanged
              ? "Save settings and test the connection to load models for this provider."
              : "Connect to the provider to see available models."}
        </p>
      </section>
    );
  }
  const ollama = draft.provider_type === "ollama";
  const details = ollama ? tab.modelDetails : undefined;
  const toolsOn = draft.ollama_read_tools || draft.ollama_write_tools;
  return (
    <section className="settings-section" aria-label="Models">
      <h3 className="settings-section__title">Models</h3>
      <ModelPicker
        label="Chat Model"
        description="The primary model used for AI chat responses and writing assistance."
        value={draft.generation_model}
        models={models}
        details={details}
        requireTools={ollama && toolsOn}
        onChange={(generation_model) => edit({ generation_model })}
      />
      {ollama && tab.chatDetail && !tab.chatDetail.supports_tools && !toolsOn && (
        <p className="settings-caution">
          Tool calling is disabled. The AI won't be able to look up characters, items, or manuscript content —
          but @mentions, story bible injection, and system context will still work.
        </p>
      )}
      <NumberField
        label="Chat Temperature"
        description="Controls creativity. Lower = more focused, higher = more creative. (0.0 – 2.0)"
        value={draft.generation_temperature}
        min={0}
        max={2}
        step={0.1}
        onChange={(generation_temperature) => edit({ generation_temperature })}
      />
      <ModelPicker
        label="Router Model"
        description="A smaller, fast model used for intent classification and routing."
        value={draft.router_model}
        models={models}
        details={details}
        marksTools
        onChange={(router_model) => edit({ router_model })}
      />
      <NumberField
        label="Router Temperature"
        description="Temperature for the router model. Usually 0 for deterministic classification."
        value={draft.router_temperature}
        min={0}
        max={2}
        step={0.1}
        onChange={(router_temperature) => edit({ router_temperature })}
      />
      <ModelPicker
        label="Summarisation Model"
        description="Model used for conversation summarisation and memory compression."
        value={draft.summarise_model}
        models={models}
        details={details}
        marksTools
        onChange={(summarise_model) => edit({ summarise_model })}
      />
    </section>
  );
}
