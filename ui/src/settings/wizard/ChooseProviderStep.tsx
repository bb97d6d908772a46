// The provider cards of the wizard.
import { radioKeys } from "../../shell/widgets/radioKeys";
import { OptionCard } from "../OptionCard";
import { wizardProviderOptions } from "../presets";
import type { WizardState } from "./wizardState";

export const PROVIDER_ICONS: Record<string, string> = {
  anthropic: "icon-claude",
  open_ai: "icon-openai",
  ollama: "icon-ollama",
  subscription: "icon-diamond-1",
};

export function ChooseProviderStep({ wizard, onBack }: { wizard: WizardState; onBack: () => void }) {
  // The arrows only mark a provider; Enter, Space or a click chooses it and goes on.
  const keys = radioKeys(
    wizardProviderOptions.map((o) => o.id),
    wizard.provider,
    wizard.markProvider,
  );
  return (
    <div className="wizard-step">
      <h1 className="wizard-title">Choose your AI partner</h1>
      <p className="wizard-text">
        Pick how you'd like to power the AI features. You can change this anytime in Settings.
      </p>
      <div
        className="option-cards option-cards--wizard"
        role="radiogroup"
        aria-label="AI provider"
        onKeyDown={keys.onKeyDown}
      >
        {wizardProviderOptions.map((o) => (
          <OptionCard
            key={o.id}
            icon={PROVIDER_ICONS[o.id] ?? "icon-bot"}
            label={o.label}
            description={o.description}
            selected={wizard.provider === o.id}
            tabIndex={keys.tabIndex(o.id)}
            onSelect={() => wizard.chooseProvider(o.id)}
          />
        ))}
      </div>
      <footer className="wizard-footer">
        <button type="button" className="button" onClick={onBack}>
          Back
        </button>
        <button type="button" className="button" onClick={() => wizard.answer("skip")}>
          Set up later
        </button>
      </footer>
    </div>
  );
}
