// The closing page; its button saves the settings and ends the wizard.
import { useEffect, useState } from "react";
import type { WizardState } from "./wizardState";
import { WizardPicture } from "./WizardPicture";

export function ReadyStep({ wizard }: { wizard: WizardState }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), 50);
    return () => clearTimeout(timer);
  }, []);
  const withAi = wizard.provider !== null;
  const cards: Array<[string, string]> = [
    ["Start your story", "Create a new project or use a template."],
    ["Build your world", "Add characters, places and story elements."],
  ];
  if (withAi) cards.push(["Get AI support", "Ask questions and get unstuck anytime."]);
  return (
    <div className="wizard-step">
      <WizardPicture n={4} />
      <div className={`wizard-centre${shown ? " wizard-centre--shown" : ""}`}>
        <h1 className="wizard-title">{withAi ? "You're all set!" : "Your story begins now!"}</h1>
        <p className="wizard-text">
          {withAi
            ? "Tolvan is ready to help you build amazing stories."
            : "Create. Explore. Connect. We can't wait to see what you build."}
        </p>
        {wizard.choice === "no" && <p className="wizard-hint">You can enable AI anytime in Settings.</p>}
      </div>
      <div className="wizard-features">
        {cards.map(([title, text], i) => (
          <div key={title} className="wizard-feature" style={{ animationDelay: `${200 * (i + 1)}ms` }}>
            <strong>{title}</strong>
            <span>{text}</span>
          </div>
        ))}
      </div>
      <footer className="wizard-footer">
        <button type="button" className="button" onClick={wizard.backFromReady}>
          Back
        </button>
        {/* The step opens on its finishing button, so Enter goes on, not back. */}
        <button
          type="button"
          className="button button--primary"
          autoFocus
          onClick={() => void wizard.finish()}
        >
          Take me to Tolvan →
        </button>
      </footer>
    </div>
  );
}
