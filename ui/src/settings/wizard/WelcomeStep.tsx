// The wizard's greeting.
import { WizardPicture } from "./WizardPicture";

const FEATURES: Array<[string, string]> = [
  ["Know your characters", "Keep them consistent and memorable."],
  ["Build rich worlds", "Create places, lore and rules that make sense."],
  ["See the big picture", "Timelines, plots and arcs all in one place."],
  ["Get unstuck", "AI assistance when you need fresh ideas."],
];

export function WelcomeStep({ onBegin }: { onBegin: () => void }) {
  return (
    <div className="wizard-step">
      <WizardPicture n={1} />
      <h1 className="wizard-title">
        Welcome to <span className="wizard-gradient">Tolvan</span>
      </h1>
      <p className="wizard-lead">Where ideas become incredible stories.</p>
      <p className="wizard-text">
        Tolvan helps you organise every part of your story so you can focus on what matters most...
        <br />
        bringing it to{"\u00a0"}life!
      </p>
      <div className="wizard-features">
        {FEATURES.map(([title, text], i) => (
          <div key={title} className="wizard-feature" style={{ animationDelay: `${200 + 80 * i}ms` }}>
            <strong>{title}</strong>
            <span>{text}</span>
          </div>
        ))}
      </div>
      <footer className="wizard-footer wizard-footer--end">
        <button type="button" className="button button--primary" onClick={onBegin}>
          Let's Begin →
        </button>
      </footer>
    </div>
  );
}
