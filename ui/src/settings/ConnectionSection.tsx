// The chosen provider's address or credential, and whether it answers.
import { useState } from "react";
import type { AiTabState } from "./aiTabState";
import { KeyStorageNote } from "./KeyStorageNote";
import { DEFAULT_OLLAMA_URL, providerLabel } from "./presets";
import { useSettingsStore } from "./settingsStore";
import { credentialRequired, useEnterToConnect } from "./useEnterToConnect";
import { busyButton } from "../shell/widgets/busyButton";

export function ConnectionSection({ tab }: { tab: AiTabState }) {
  const { draft, edit, providerChanged, connected } = tab;
  const providerMessage = useSettingsStore((s) => s.providerMessage);
  const balance = useSettingsStore((s) => s.subscriptionBalance);
  const [checking, setChecking] = useState(false);

  const test = async () => {
    setChecking(true);
    try {
      await tab.saveAndCheck();
    } finally {
      setChecking(false);
    }
  };

  const credential =
    draft.provider_type === "open_ai"
      ? draft.openai_api_key
      : draft.provider_type === "anthropic"
        ? draft.anthropic_api_key
        : draft.provider_type === "subscription"
          ? draft.subscription_token
          : null;
  const { missing, onKeyDown } = useEnterToConnect(credential === "", () => {
    if (!checking) void test();
  });

  const status = missing
    ? credentialRequired(draft.provider_type)
    : checking
      ? "Connecting..."
      : providerChanged
        ? "Save settings to connect"
        : providerMessage;
  const dotState = checking ? "checking" : connected ? "connected" : "disconnected";
  const statusLine = (
    <span className="connection-status" data-state={dotState}>
      <span className="connection-status__dot" aria-hidden="true" />
      <span className="connection-status__text" id="connection-status-text" aria-live="polite">
        {status}
      </span>
    </span>
  );
  const buttonText = checking ? "Testing..." : connected ? "Refresh" : "Save & Test";

  const keyField = (field: "openai_api_key" | "anthropic_api_key" | "subscription_token") => {
    const isToken = field === "subscription_token";
    const label = isToken ? "Subscription Token" : `${providerLabel(draft.provider_type)} API Key`;
    return (
      <>
        <div className="settings-field">
          <label className="settings-field__label" htmlFor="settings-key">
            {label}
          </label>
          <p className="settings-field__hint">
            {isToken
              ? "Paste the subscription token you were given. When using a Tolvan subscription, AI requests are securely routed through Tolvan's servers so we can manage usage and credits."
              : "Your API key is stored locally and never sent to our servers."}
          </p>
          <div className="settings-row">
            <input
              id="settings-key"
              className="input"
              type="password"
              autoComplete="off"
              spellCheck={false}
              placeholder={isToken ? "Enter your token..." : "sk-..."}
              onKeyDown={onKeyDown}
              aria-invalid={missing || undefined}
              aria-describedby="connection-status-text"
              value={draft[field]}
              onChange={(e) => edit({ [field]: e.target.value })}
            />
            <button
              type="button"
              className="button"
              disabled={draft[field] === ""}
              {...busyButton(checking, () => void test())}
            >
              {buttonText}
            </button>
          </div>
          <KeyStorageNote />
          {isToken && (
            <p className="settings-field__hint settings-field__hint--small">
              We do not store your stories, prompts, or AI conversations. Only usage information (such as
              token counts) is recorded for billing and account management.
            </p>
          )}
        </div>
        <div className="settings-field">
          <span className="settings-field__label">Status</span>
          {statusLine}
        </div>
        {isToken && connected && balance && <CreditsRow balance={balance} />}
      </>
    );
  };

  return (
    <section className="settings-section" aria-label="Connection">
      <h3 className="settings-section__title">Connection</h3>
      {draft.provider_type === "ollama" && (
        <>
          <div className="settings-row">
            {statusLine}
            <button
              type="button"
              className="button button--small"
              {...busyButton(checking, () => void test())}
            >
              {checking ? "..." : connected ? "Refresh" : "Retry"}
            </button>
          </div>
          <div className="settings-field">
            <label className="settings-field__label">
              Ollama URL
              <input
                className="input"
                onKeyDown={onKeyDown}
                value={draft.ollama_base_url}
                placeholder={DEFAULT_OLLAMA_URL}
                onChange={(e) => edit({ ollama_base_url: e.target.value })}
              />
            </label>
            <p className="settings-field__hint">Base URL for the Ollama API server.</p>
          </div>
        </>
      )}
      {draft.provider_type === "open_ai" && keyField("openai_api_key")}
      {draft.provider_type === "anthropic" && keyField("anthropic_api_key")}
      {draft.provider_type === "subscription" && keyField("subscription_token")}
    </section>
  );
}

function CreditsRow({ balance }: { balance: { budget_credits: number; remaining_credits: number } }) {
  const share = balance.budget_credits > 0 ? (balance.remaining_credits / balance.budget_credits) * 100 : 0;
  const width = Math.min(100, Math.max(0, share));
  return (
    <div className="settings-field">
      <span className="settings-field__label">Credits</span>
      <div className="progress-bar">
        <div
          className="progress-bar__fill"
          style={{ width: `${width}%`, background: share > 20 ? "var(--accent)" : "#e04848" }}
        />
      </div>
      <span className="settings-field__hint">
        {`${Math.round(balance.remaining_credits)} / ${Math.round(balance.budget_credits)} remaining`}
      </span>
    </div>
  );
}
