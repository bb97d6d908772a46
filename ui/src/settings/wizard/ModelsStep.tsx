// The wizard's choice of the three models, with recommended defaults.
import { countOf } from "../../shell/plural";
import { openSitePage } from "../links";
import type { WizardState } from "./wizardState";
import { WizardModelPicker } from "./WizardModelPicker";

export function ModelsStep({ wizard }: { wizard: WizardState }) {
  const { working, edit, providerModels, currentTier } = wizard;
  const isOllama = wizard.provider === "ollama";
  const count = providerModels.length;
  const tierModels = currentTier ? [currentTier.generation, currentTier.router, currentTier.summarise] : [];
  const common = {
    models: providerModels,
    details: wizard.modelDetails,
    isOllama,
    tierModels,
    onInstall: isOllama ? (model: string) => wizard.install([model]) : undefined,
  };
  return (
    <div className="wizard-step">
      <h1 className="wizard-title">Choose Your Models</h1>
      <p className="wizard-text">
        {count > 0 && <span className="wizard-badge">{`${countOf(count, "model")} available`}</span>}
        We've picked recommended defaults. You can change these now or later in Settings.
      </p>
      <WizardModelPicker
        {...common}
        label="Chat Model"
        description="The main model you interact with. It answers questions, suggests edits, and uses tools to search your project."
        value={working.generation_model}
        requireTools={isOllama}
        onChange={(generation_model) => edit({ generation_model })}
      />
      <WizardModelPicker
        {...common}
        label="Router Model"
        description="Classifies the intent behind each message so the app knows how to handle it. A smaller, faster model works well here."
        value={working.router_model}
        requireTools={false}
        marksTools
        onChange={(router_model) => edit({ router_model })}
      />
      <WizardModelPicker
        {...common}
        label="Summarise Model"
        description="Handles entity extraction and summarisation — e.g. identifying characters and locations during import. A smaller model works fine."
        value={working.summarise_model}
        requireTools={false}
        marksTools
        onChange={(summarise_model) => edit({ summarise_model })}
      />
      <p className="wizard-hint">
        Not sure which models to pick?{" "}
        <button
          type="button"
          className="link-button"
          onClick={() => openSitePage("/docs/recommended-models")}
        >
          See our recommendations →
        </button>
      </p>
      {isOllama && !wizard.modelsReady && (
        <p className="wizard-hint">
          Install the missing models above before continuing, or choose installed ones from the dropdowns.
        </p>
      )}
      <footer className="wizard-footer">
        <button type="button" className="button" onClick={wizard.backFromModels}>
          Back
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={isOllama && !wizard.modelsReady}
          onClick={() => wizard.setStep("ready")}
        >
          Next
        </button>
      </footer>
    </div>
  );
}
