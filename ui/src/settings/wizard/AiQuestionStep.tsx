// Whether the writer wants AI at all.
import type { Choice } from "./wizardState";
import { WizardPicture } from "./WizardPicture";

export function AiQuestionStep({ onAnswer }: { onAnswer: (choice: Choice) => void }) {
  return (
    <div className="wizard-step">
      <WizardPicture n={2} />
      <h1 className="wizard-title">
        AI can help when you're <span className="wizard-gradient">stuck</span>
      </h1>
      <p className="wizard-text">
        From big ideas to tiny details, Tolvan's AI understands your story and helps you move{"\u00a0"}
        forward.
      </p>
      <ul className="wizard-points">
        <li>Brainstorm ideas</li>
        <li>Solve plot problems</li>
        <li>Develop characters</li>
        <li>Rewrite and refine</li>
      </ul>
      <p className="wizard-question">Would you like to use AI in Tolvan?</p>
      <p className="wizard-hint">You can always change this later in Settings.</p>
      <div className="wizard-answers">
        <button type="button" className="button button--primary" onClick={() => onAnswer("yes")}>
          Yes, let's set it up
        </button>
        <button type="button" className="button" onClick={() => onAnswer("skip")}>
          Not now
        </button>
      </div>
      <button type="button" className="link-button wizard-link" onClick={() => onAnswer("no")}>
        I don't want to use AI
      </button>
    </div>
  );
}
