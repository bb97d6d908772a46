// Removing a project whose working folder holds changes its project file
// lacks: the writer saves them first or discards them; nothing goes unasked.
import { Overlay } from "../shell/focus/Overlay";
import { countOf } from "../shell/plural";
import type { RecentProject, UnsavedWork } from "./types";

type Props = {
  project: RecentProject;
  work: UnsavedWork;
  onChoose: (choice: "save" | "discard") => void;
  onCancel: () => void;
};

export function removalQuestion(project: RecentProject, work: UnsavedWork): string {
  const changes = work.scenes > 0 ? `${countOf(work.scenes, "scene")} changed` : "Changes were made";
  return (
    `${changes} in “${project.name}” since the last save. ` +
    "Save them into its .tolvan file before removing it from recent projects, or discard them?"
  );
}

export function RemoveProjectDialog({ project, work, onChoose, onCancel }: Props) {
  return (
    <Overlay onEscape={onCancel} onBackdrop={onCancel}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="remove-title">
        <h2 id="remove-title" className="dialog__title">
          Remove Project
        </h2>
        <p className="dialog__text">{removalQuestion(project, work)}</p>
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="button button--danger" onClick={() => onChoose("discard")}>
            Discard Changes and Remove
          </button>
          <button type="button" className="button button--primary" autoFocus onClick={() => onChoose("save")}>
            Save and Remove
          </button>
        </div>
      </div>
    </Overlay>
  );
}
