// Connecting the chosen provider: its key, token or server address, tested by saving.
import { useState } from "react";
import { openExternal } from "../../platform";
import { KeyStorageNote } from "../KeyStorageNote";
import { openSitePage } from "../links";
import { DEFAULT_OLLAMA_URL, providerOptions } from "../presets";
import { useSettingsStore } from "../settingsStore";
import { credentialRequired, useEnterToConnect } from "../useEnterToConnect";
import type { WizardState } from "./wizardState";
import { Icon } from "../../shell/Icon";
import { WizardPicture } from "./WizardPicture";
import { busyButton } from "../../shell/widgets/busyButton";

const DISPLAY_NAMES: Record<string, string> = {
  anthropic: "Claude",
  open_ai: "OpenAI",
  ollama: "Ollama",
  subscription: "Tolvan AI",
};

const KEY_PAGES: Record<string, { url: string; domain: string }> = {
  anthropic: { url: "https://console.anthropic.com/settings/keys", domain: "console.anthropic.com" },
  open_ai: { url: "https://platform.openai.com/api-keys", domain: "platform.openai.com" },
};

function ExternalLink({ url, children }: { url: string; children: string }) {
  return (
    <button type="button" className="link-button" onClick={() => void openExternal(url)}>
      {children}
    </button>
  );
}

export function ConnectStep({ wizard }: { wizard: WizardState }) {
  const provider = wizard.provider ?? "ollama";
  const option = providerOptions.find((o) => o.id === provider);
  const label = option?.label ?? provider;
  const providerMessage = useSettingsStore((s) => s.providerMessage);
  const [keyVisible, setKeyVisible] = useState(false);
  const { working, edit } = wizard;
  const keyField =
    provider === "open_ai" ? "openai_api_key" : provider === "anthropic" ? "anthropic_api_key" : null;
  const emptyCredential =
    (keyField !== null && working[keyField] === "") ||
    (provider === "subscription" && working.subscription_token === "");
  const { missing, onKeyDown } = useEnterToConnect(emptyCredential, () => {
    if (!wizard.connecting && !wizard.connected) void wizard.connect();
  });
  const errorId = "wizard-connect-error";
  const fieldProps = { onKeyDown, "aria-invalid": missing || undefined, "aria-describedby": errorId };

  return (
    <div className="wizard-step">
      <WizardPicture n={3} />
      <h1 className="wizard-title">{`Connect ${DISPLAY_NAMES[provider] ?? provider}`}</h1>

      {keyField && (
        <>
          <p className="wizard-text">{`Paste your ${label} API key to get started.`}</p>
          <ol className="wizard-steps-list">
            <li>
              <strong>Get your API key from</strong>{" "}
              <ExternalLink url={KEY_PAGES[provider].url}>{KEY_PAGES[provider].domain}</ExternalLink>
              <span> It only takes a couple of minutes.</span>
            </li>
            <li>
              <strong>{`Add credit to your ${label} account`}</strong>
              <span>{` ${provider === "anthropic" ? "Claude" : label} charges a few pence for each request.`}</span>
            </li>
            <li>
              <strong>You're in control</strong>
              <span> You can stop or remove your key at any time.</span>
            </li>
          </ol>
          <label className="settings-field__label" htmlFor="wizard-key">{`${label} API Key`}</label>
          <div className="settings-row">
            <input
              id="wizard-key"
              className="input"
              type={keyVisible ? "text" : "password"}
              autoComplete="off"
              spellCheck={false}
              placeholder="sk-..."
              autoFocus
              {...fieldProps}
              value={working[keyField]}
              onChange={(e) => edit({ [keyField]: e.target.value })}
            />
            <button
              type="button"
              className="button button--small"
              title={keyVisible ? "Hide key" : "Show key"}
              aria-label={keyVisible ? "Hide key" : "Show key"}
              onClick={() => setKeyVisible(!keyVisible)}
            >
              <Icon name="eye" size={16} />
            </button>
          </div>
          <p className="wizard-hint">
            <Icon name="lock" size={13} /> Stored locally on your machine. Never sent to our servers.
          </p>
          <KeyStorageNote />
        </>
      )}

      {provider === "subscription" && (
        <>
          <p className="wizard-text">Enter your subscription token to get started.</p>
          <label className="settings-field__label" htmlFor="wizard-token">
            Subscription Token
          </label>
          <input
            id="wizard-token"
            className="input"
            type="password"
            autoComplete="off"
            placeholder="Enter your token..."
            autoFocus
            {...fieldProps}
            value={working.subscription_token}
            onChange={(e) => edit({ subscription_token: e.target.value })}
          />
          <p className="wizard-hint">
            AI requests are routed through Tolvan's servers. We do not store your stories, prompts, or
            conversations.
          </p>
          <KeyStorageNote />
        </>
      )}

      {provider === "ollama" && (
        <>
          <p className="wizard-text">Make sure Ollama is running on your machine.</p>
          <ol className="wizard-steps-list">
            <li>
              <strong>Install and run Ollama</strong>{" "}
              <ExternalLink url="https://ollama.com/download">Download from ollama.com</ExternalLink>
              <span> and start the app.</span>
            </li>
            <li>
              <strong>Free and private</strong>
              <span> Models run on your machine - no API key needed.</span>
            </li>
            <li>
              <strong>Hardware matters</strong>
              <span> AI models need RAM and disk space. 12 GB+ recommended.</span>
              <br />
              <span>Or run Ollama on another machine on your network.</span>
            </li>
          </ol>
          <label className="settings-field__label" htmlFor="wizard-ollama-url">
            Ollama URL
          </label>
          <input
            id="wizard-ollama-url"
            className="input"
            placeholder={DEFAULT_OLLAMA_URL}
            autoFocus
            {...fieldProps}
            value={working.ollama_base_url}
            onChange={(e) => edit({ ollama_base_url: e.target.value })}
          />
          <p className="wizard-hint">
            Running Ollama on another machine? Enter its network address, e.g.{" "}
            <code>http://192.168.1.50:11434</code>
          </p>
        </>
      )}

      {missing ? (
        <p id={errorId} className="wizard-error" role="alert">
          {credentialRequired(provider)}
        </p>
      ) : (
        wizard.attempted &&
        !wizard.connected && (
          <p id={errorId} className="wizard-error" role="alert">
            {providerMessage || "Connection failed — check your key and try again."}
          </p>
        )
      )}
      {wizard.connected && !(provider === "ollama" && wizard.providerModels.length === 0) && (
        <p className="wizard-success" role="status">
          <span aria-hidden="true">✓</span> {providerMessage || "Connected."}
        </p>
      )}
      {provider === "ollama" && wizard.connected && wizard.providerModels.length === 0 && (
        <p className="wizard-notice">
          Connected, but no models are installed yet. {wizard.tiers && <span>{wizard.tiers.tierLabel} </span>}
          Click <strong>Next</strong> to install the recommended models.
        </p>
      )}
      {option?.guide && (
        <p className="wizard-hint">
          Need help?{" "}
          <button type="button" className="link-button" onClick={() => openSitePage(option.guide!)}>
            View our guide →
          </button>
        </p>
      )}

      <footer className="wizard-footer">
        <button type="button" className="button" onClick={() => wizard.setSubStep("choose-provider")}>
          Back
        </button>
        {wizard.connected ? (
          // Takes the focus from the Connect button it replaces.
          <button
            key="next"
            type="button"
            className="button button--primary"
            autoFocus
            onClick={wizard.nextFromConnect}
          >
            Next
          </button>
        ) : (
          <button
            key="connect"
            type="button"
            className="button button--primary"
            disabled={emptyCredential}
            {...busyButton(wizard.connecting, () => void wizard.connect())}
          >
            {wizard.connecting ? (
              <>
                <span className="spinner" aria-hidden="true" /> Connecting
              </>
            ) : (
              "Connect"
            )}
          </button>
        )}
      </footer>
    </div>
  );
}
