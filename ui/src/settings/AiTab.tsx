// The AI tab: provider, connection, models and advanced settings, edited on a
// working copy and saved whole.
import { usePreferencesStore } from "../shell/preferencesStore";
import { AdvancedSettings } from "./AdvancedSettings";
import { useAiTabState } from "./aiTabState";
import { ConnectionSection } from "./ConnectionSection";
import { ModelsSection } from "./ModelsSection";
import { OptionCard } from "./OptionCard";
import { providerOptions } from "./presets";
import { useSettingsStore } from "./settingsStore";
import { busyButton } from "../shell/widgets/busyButton";

export function AiTab() {
  const tab = useAiTabState();
  const { draft, dirty, blocked } = tab;
  const saving = useSettingsStore((s) => s.saving);
  const hideChatPanel = usePreferencesStore((s) => s.hideChatPanel);
  const setHideChatPanel = usePreferencesStore((s) => s.setHideChatPanel);

  return (
    <div className="settings-tab">
      <section className="settings-section" aria-label="AI Provider">
        <h3 className="settings-section__title">AI Provider</h3>
        <p className="settings-field__hint">
          Select which AI service to use for chat, routing, and embeddings.
        </p>
        <div className="option-cards" role="radiogroup" aria-label="AI Provider">
          {providerOptions.map((o) => (
            <OptionCard
              key={o.id}
              label={o.label}
              description={o.description}
              selected={draft.provider_type === o.id}
              onSelect={() => tab.chooseProvider(o.id)}
            />
          ))}
        </div>
        {tab.providerChanged && (
          <p className="settings-notice">
            Provider changed. Save and test the connection to load available models.
          </p>
        )}
      </section>

      {draft.provider_type === "none" ? (
        <section className="settings-section" aria-label="Chat panel">
          <label className="settings-check">
            <input
              type="checkbox"
              checked={hideChatPanel}
              onChange={(e) => setHideChatPanel(e.target.checked)}
            />
            Hide chat panel
          </label>
          <p className="settings-field__hint">
            Completely hides the AI chat button and panel from the interface. Uncheck this to access your
            conversation history.
          </p>
        </section>
      ) : (
        <ConnectionSection tab={tab} />
      )}

      <ModelsSection tab={tab} />
      <AdvancedSettings tab={tab} />

      <footer className="settings-footer">
        <button
          type="button"
          className="button button--primary"
          disabled={blocked}
          {...busyButton(!dirty || saving, () => void tab.saveAndCheck())}
        >
          {saving ? "Saving..." : "Save Settings"}
        </button>
        {dirty && !blocked && <span className="settings-footer__note">Unsaved changes</span>}
        {blocked && (
          <span className="settings-footer__error" role="alert">
            {`"${draft.generation_model}" does not support tool calling. Please choose a different Chat Model or disable tool calling in Advanced Settings before saving.`}
          </span>
        )}
      </footer>
    </div>
  );
}
