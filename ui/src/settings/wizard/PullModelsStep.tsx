// Choosing a model size for the machine and installing its models.
import { radioKeys } from "../../shell/widgets/radioKeys";
import type { WizardState } from "./wizardState";
import { busyButton } from "../../shell/widgets/busyButton";

export function PullModelsStep({ wizard }: { wizard: WizardState }) {
  const { tiers, currentTier, pullStates, pulling, providerModels } = wizard;
  const sizes = radioKeys(tiers?.availableTiers.map((t) => t.id) ?? [], currentTier?.id, wizard.chooseTier);
  const hasRun = pulling || Object.keys(pullStates).length > 0;
  const toPull = currentTier ? [...new Set(currentTier.pull)] : [];
  const installed = (name: string) => providerModels.includes(name) && !pullStates[name];
  const failed = toPull.filter((n) => pullStates[n]?.error !== undefined);
  const allIn = toPull.every((n) => installed(n) || (pullStates[n]?.done && !pullStates[n]?.error));

  const rowText = (name: string) => {
    const state = pullStates[name];
    if (installed(name)) return "Already installed";
    if (!state) return "";
    if (state.done && !state.error) return " Installed";
    if (state.error) return state.error;
    const percent =
      state.total && state.completed ? ` — ${Math.round((state.completed / state.total) * 100)}%` : "";
    return state.status + percent;
  };
  const percentOf = (name: string) => {
    const state = pullStates[name];
    return state?.total && state.completed ? Math.round((state.completed / state.total) * 100) : 0;
  };

  return (
    <div className="wizard-step">
      <h1 className="wizard-title">Install Models</h1>
      <p className="wizard-text">
        {tiers && <span className="wizard-badge">{tiers.tierLabel}</span>}
        Choose a model size and we'll install everything Tolvan needs.
      </p>
      {!hasRun && tiers && (
        <div
          className="option-cards option-cards--wizard"
          role="radiogroup"
          aria-label="Model size"
          onKeyDown={sizes.onKeyDown}
        >
          {tiers.availableTiers.map((t) => (
            <button
              key={t.id}
              type="button"
              role="radio"
              aria-checked={currentTier?.id === t.id}
              tabIndex={sizes.tabIndex(t.id)}
              className={`option-card${currentTier?.id === t.id ? " option-card--selected" : ""}`}
              onClick={() => wizard.chooseTier(t.id)}
            >
              <span className="option-card__text">
                {t.id === tiers.recommendedTierId && <span className="wizard-badge">Recommended</span>}
                <span className="option-card__label">{t.label}</span>
                <span className="option-card__description">{t.description}</span>
                <span className="option-card__description">{`~${t.diskGb} GB disk space`}</span>
              </span>
            </button>
          ))}
        </div>
      )}
      {hasRun && (
        <ul className="pull-rows" aria-label="Model installs">
          {toPull.map((name) => (
            <li key={name} className="pull-row" data-model={name}>
              <span className="pull-row__name">{name}</span>
              <span
                className={`pull-row__status${pullStates[name]?.error ? " pull-row__status--error" : ""}`}
              >
                {rowText(name)}
              </span>
              {pullStates[name] && !pullStates[name].done && (
                <div className="progress-bar">
                  <div className="progress-bar__fill" style={{ width: `${percentOf(name)}%` }} />
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
      <footer className="wizard-footer">
        {pulling ? (
          <button type="button" className="button" onClick={wizard.cancelInstall}>
            Cancel
          </button>
        ) : (
          <button type="button" className="button" onClick={wizard.backFromPullStep}>
            Back
          </button>
        )}
        <span className="wizard-footer__right">
          {!hasRun && (
            <button type="button" className="button" onClick={wizard.leavePullStep}>
              Skip
            </button>
          )}
          {currentTier &&
            (allIn && failed.length === 0 ? (
              <button type="button" className="button button--primary" onClick={wizard.leavePullStep}>
                ✓ Next
              </button>
            ) : failed.length > 0 && !pulling ? (
              <button type="button" className="button button--primary" onClick={() => wizard.install(failed)}>
                Retry Failed
              </button>
            ) : (
              <button
                type="button"
                className="button button--primary"
                // The focus stays here while it downloads, then on the button this one becomes.
                {...busyButton(pulling, () => wizard.install(toPull.filter((n) => !installed(n))))}
              >
                {pulling ? (
                  <>
                    <span className="spinner" aria-hidden="true" /> Downloading...
                  </>
                ) : (
                  "Install Models"
                )}
              </button>
            ))}
        </span>
      </footer>
    </div>
  );
}
