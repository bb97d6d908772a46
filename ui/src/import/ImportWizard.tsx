// The import wizard over the welcome page: its frame, the step bar, the
// question before an unfinished import is given up, and the current step.
import { useRef, useState } from "react";
import { Overlay } from "../shell/focus/Overlay";
import { useDialog } from "../shell/focus/useDialog";
import { tabbables } from "../shell/focus/layers";
import { useStepFocus } from "../shell/focus/useStepFocus";
import { useImportStore } from "./importStore";
import { CreatingStep } from "./CreatingStep";
import { DoneStep } from "./DoneStep";
import { ExtractingStep } from "./ExtractingStep";
import { ReviewStep } from "./ReviewStep";
import { SaveStep } from "./SaveStep";
import { StructureStep } from "./StructureStep";
import { UploadStep } from "./UploadStep";
import type { ImportStep } from "./types";
import "./importWizard.css";

const STEP_LABELS = ["Upload", "Structure", "Save", "Analyse", "Review", "Done"];
const STEP_POSITION: Record<ImportStep, number> = {
  upload: 0,
  structure: 1,
  creating: 2,
  save: 2,
  extracting: 3,
  review: 4,
  done: 5,
};

function StepBar({ step }: { step: ImportStep }) {
  const current = STEP_POSITION[step];
  return (
    <ol className="import-steps" aria-label="Steps">
      {STEP_LABELS.map((label, i) => {
        const state = i < current ? "done" : i === current ? "current" : "todo";
        return (
          <li
            key={label}
            className={`import-steps__step import-steps__step--${state}`}
            aria-current={state === "current" ? "step" : undefined}
          >
            <span className="import-steps__number">{state === "done" ? "✓" : i + 1}</span>
            <span className="import-steps__label">{label}</span>
          </li>
        );
      })}
    </ol>
  );
}

// Opens on "Continue importing": Enter or Escape keeps the import going.
function DiscardQuestion({ onContinue, onDiscard }: { onContinue: () => void; onDiscard: () => void }) {
  return (
    <Overlay className="overlay overlay--question" onBackdrop={onContinue} onEscape={onContinue}>
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby="import-discard-title">
        <h2 id="import-discard-title" className="dialog__title">
          Cancel import?
        </h2>
        <p className="dialog__text">This will stop the import and discard any progress. Are you sure?</p>
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={onContinue}>
            Continue importing
          </button>
          <button type="button" className="button button--danger" onClick={onDiscard}>
            Discard
          </button>
        </div>
      </div>
    </Overlay>
  );
}

function CurrentStep({ step }: { step: ImportStep }) {
  switch (step) {
    case "upload":
      return <UploadStep />;
    case "structure":
      return <StructureStep />;
    case "creating":
      return <CreatingStep />;
    case "save":
      return <SaveStep />;
    case "extracting":
      return <ExtractingStep />;
    case "review":
      return <ReviewStep />;
    case "done":
      return <DoneStep />;
  }
}

export function ImportWizard() {
  const isOpen = useImportStore((s) => s.isOpen);
  return isOpen ? <OpenWizard /> : null;
}

// Mounted while the wizard is open, so its layer takes the focus from the card
// that opened it and gives it back there when it closes.
function OpenWizard() {
  const step = useImportStore((s) => s.step);
  const [asking, setAsking] = useState(false);
  const body = useRef<HTMLDivElement>(null);

  const requestClose = () => {
    if (step === "upload" || step === "done") useImportStore.getState().close();
    else setAsking(true);
  };
  const discard = () => {
    setAsking(false);
    useImportStore.getState().leaveAnalysis("save");
    useImportStore.getState().close();
  };
  const wizard = useDialog({
    onEscape: requestClose,
    initialFocus: () => (body.current ? tabbables(body.current)[0] : null),
  });
  useStepFocus(body, step);

  return (
    <div
      ref={wizard}
      className="import-wizard"
      role="dialog"
      aria-modal="true"
      aria-labelledby="import-wizard-title"
    >
      <div className="import-wizard__panel">
        <header className="import-wizard__header">
          <h1 id="import-wizard-title" className="import-wizard__title">
            Import Manuscript
          </h1>
          <button
            type="button"
            className="import-wizard__close"
            title="Cancel import"
            aria-label="Cancel import"
            onClick={requestClose}
          >
            ×
          </button>
        </header>
        <StepBar step={step} />
        <div ref={body} className="import-wizard__body" data-step={step}>
          <CurrentStep step={step} />
        </div>
      </div>
      {asking && <DiscardQuestion onContinue={() => setAsking(false)} onDiscard={discard} />}
    </div>
  );
}
