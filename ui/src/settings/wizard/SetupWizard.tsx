// The guided first run: greeting, the AI question, provider, connection,
// local models, model choice and the closing page. Always in the dark theme.
import { useState } from "react";
import { useDialog } from "../../shell/focus/useDialog";
import { useStepFocus } from "../../shell/focus/useStepFocus";
import { useSettingsStore } from "../settingsStore";
import { AiQuestionStep } from "./AiQuestionStep";
import { ChooseProviderStep } from "./ChooseProviderStep";
import { ConnectStep } from "./ConnectStep";
import { ModelsStep } from "./ModelsStep";
import { PullModelsStep } from "./PullModelsStep";
import { ReadyStep } from "./ReadyStep";
import { WelcomeStep } from "./WelcomeStep";
import { type Step, useWizardState } from "./wizardState";
import "../settings.css";

const STEPS: Array<[Step, string]> = [
  ["welcome", "Welcome"],
  ["ai-setup", "AI Setup"],
  ["ready", "You're Ready"],
];

export function SetupWizard({ onDone }: { onDone: () => void }) {
  const wizard = useWizardState(onDone);
  const position = STEPS.findIndex(([id]) => id === wizard.step);
  // Shown again from the Help menu, the wizard can be left with Escape: the
  // settings it has not saved yet were never the writer's. At first run
  // there is nothing behind it to go back to.
  const [again] = useState(() => useSettingsStore.getState().settings.setup_completed);
  const root = useDialog<HTMLElement>({ onEscape: again ? onDone : undefined });
  const stepKey =
    wizard.step === "ai-setup" ? `ai-setup/${wizard.choice ?? "question"}/${wizard.subStep}` : wizard.step;
  useStepFocus(root, stepKey);

  let body;
  if (wizard.step === "welcome") body = <WelcomeStep onBegin={() => wizard.setStep("ai-setup")} />;
  else if (wizard.step === "ready") body = <ReadyStep wizard={wizard} />;
  else if (wizard.choice !== "yes") body = <AiQuestionStep onAnswer={wizard.answer} />;
  else if (wizard.subStep === "choose-provider")
    body = <ChooseProviderStep wizard={wizard} onBack={() => wizard.answerAgain()} />;
  else if (wizard.subStep === "connect") body = <ConnectStep wizard={wizard} />;
  else if (wizard.subStep === "pull-models") body = <PullModelsStep wizard={wizard} />;
  else body = <ModelsStep wizard={wizard} />;

  return (
    <main ref={root} className="wizard" data-theme="dark" aria-label="Setup wizard">
      <ol className="wizard-stepbar">
        {STEPS.map(([id, label], i) => (
          <li
            key={id}
            className={`wizard-stepbar__step${i === position ? " wizard-stepbar__step--current" : ""}`}
            aria-current={i === position ? "step" : undefined}
          >
            <span className="wizard-stepbar__number">{i < position ? "✓" : i + 1}</span>
            {label}
          </li>
        ))}
      </ol>
      {body}
    </main>
  );
}
