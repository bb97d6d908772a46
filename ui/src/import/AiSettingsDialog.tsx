// The import's short way to an AI provider: the provider, its address or key,
// and the model the analysis uses. Keys go to the core with the settings and
// are kept in the credential store there; nothing here shows or logs them.
import "../settings/settings.css";
import { useState } from "react";
import { Overlay } from "../shell/focus/Overlay";
import { KeyStorageNote } from "../settings/KeyStorageNote";
import {
  DEFAULT_OLLAMA_URL,
  modelsForProvider,
  providerModelPresets,
  providerOptions,
} from "../settings/presets";
import { useSettingsStore } from "../settings/settingsStore";
import type { ProviderId, Settings } from "../settings/types";

const KEY_FIELDS: Partial<
  Record<ProviderId, { field: "openai_api_key" | "anthropic_api_key"; hint: string }>
> = {
  open_ai: { field: "openai_api_key", hint: "sk-..." },
  anthropic: { field: "anthropic_api_key", hint: "sk-ant-..." },
};
const CUSTOM = "\u0000custom";

export function AiSettingsDialog({ onClose }: { onClose: () => void }) {
  const stored = useSettingsStore((s) => s.settings);
  const connected = useSettingsStore((s) => s.providerConnected);
  const message = useSettingsStore((s) => s.providerMessage);
  const availableModels = useSettingsStore((s) => s.availableModels);
  const [draft, setDraft] = useState<Settings>(stored);
  const [busy, setBusy] = useState(false);
  const [testing, setTesting] = useState(false);

  const provider = draft.provider_type;
  const changed = provider !== stored.provider_type;
  const keyField = KEY_FIELDS[provider];
  const label = providerOptions.find((o) => o.id === provider)?.label ?? provider;
  const models = modelsForProvider(provider, availableModels);
  const showModel = !changed && (connected || provider === "ollama");
  const status = testing ? "Connecting..." : changed ? "Save to connect" : message || "Not connected";

  const choose = (id: ProviderId) =>
    setDraft((d) => ({
      ...d,
      provider_type: id,
      ...(id !== d.provider_type ? providerModelPresets[id] : {}),
    }));

  const saveAndTest = async () => {
    setBusy(true);
    try {
      const store = useSettingsStore.getState();
      await store.save(draft);
      setTesting(true);
      await store.checkConnection();
    } finally {
      setTesting(false);
      setBusy(false);
    }
  };

  return (
    <Overlay onBackdrop={onClose} onEscape={onClose}>
      <div
        className="dialog import-ai-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="import-ai-title"
      >
        <header className="import-ai-dialog__header">
          <h2 id="import-ai-title" className="dialog__title">
            AI Settings
          </h2>
          <button type="button" className="import-wizard__close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <p className="dialog__text">
          Choose your AI provider and configure connection settings. Entity extraction uses the{" "}
          <strong>Summarise model</strong>.
        </p>
        <div className="import-ai-dialog__providers" role="radiogroup" aria-label="Provider">
          {providerOptions
            .filter((o) => o.id !== "none")
            .map((o) => (
              <button
                key={o.id}
                type="button"
                role="radio"
                aria-checked={provider === o.id}
                className={`option-card${provider === o.id ? " option-card--selected" : ""}`}
                onClick={() => choose(o.id)}
              >
                <span className="option-card__text">
                  <span className="option-card__label">{o.label}</span>
                  <span className="option-card__description">{o.description}</span>
                </span>
              </button>
            ))}
        </div>

        {provider === "ollama" && (
          <label className="import-field">
            <span className="import-field__label">Ollama URL</span>
            <input
              className="input"
              placeholder={DEFAULT_OLLAMA_URL}
              value={draft.ollama_base_url}
              onChange={(e) => setDraft((d) => ({ ...d, ollama_base_url: e.target.value }))}
            />
          </label>
        )}
        {keyField && (
          <div className="import-field">
            <label className="import-field__label" htmlFor="import-ai-key">{`${label} API Key`}</label>
            <input
              id="import-ai-key"
              className="input"
              type="password"
              autoComplete="off"
              spellCheck={false}
              placeholder={keyField.hint}
              value={draft[keyField.field]}
              onChange={(e) => setDraft((d) => ({ ...d, [keyField.field]: e.target.value }))}
            />
            <p className="import-field__hint">Stored locally. Never sent to our servers.</p>
            <KeyStorageNote />
          </div>
        )}

        <p className="import-ai-dialog__status" data-connected={!changed && connected} role="status">
          {status}
        </p>

        {showModel && (
          <div className="import-field">
            <label className="import-field__label" htmlFor="import-ai-model">
              Summarise Model
            </label>
            {models.length === 0 ? (
              <input
                id="import-ai-model"
                className="input"
                placeholder="Model name"
                value={draft.summarise_model}
                onChange={(e) => setDraft((d) => ({ ...d, summarise_model: e.target.value }))}
              />
            ) : (
              <select
                id="import-ai-model"
                className="input"
                value={models.includes(draft.summarise_model) ? draft.summarise_model : CUSTOM}
                onChange={(e) =>
                  e.target.value !== CUSTOM && setDraft((d) => ({ ...d, summarise_model: e.target.value }))
                }
              >
                {!models.includes(draft.summarise_model) && (
                  <option value={CUSTOM}>{`${draft.summarise_model} (custom)`}</option>
                )}
                {models.map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </select>
            )}
            <p className="import-field__hint">Used for entity extraction and summaries.</p>
          </div>
        )}

        <div className="dialog__buttons">
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="button button--primary"
            disabled={busy}
            onClick={() => void saveAndTest()}
          >
            {busy ? "Saving..." : "Save & Test Connection"}
          </button>
        </div>
      </div>
    </Overlay>
  );
}
