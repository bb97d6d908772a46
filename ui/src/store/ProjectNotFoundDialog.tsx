import { useEffect, useRef } from "react";
import { Overlay } from "../shell/focus/Overlay";
import type { RecentProject } from "./types";

type Props = {
  project: RecentProject;
  onLocate: () => void;
  onOpenWithoutFile: () => void;
  onCancel: () => void;
};

export function ProjectNotFoundDialog({ project, onLocate, onOpenWithoutFile, onCancel }: Props) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <Overlay onBackdrop={onCancel} onEscape={onCancel}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="not-found-title">
        <h2 id="not-found-title" className="dialog__title">
          Project Not Found
        </h2>
        <p className="dialog__text">
          {`“${project.name}” could not be found at its original location. The file may have been moved or deleted.`}
        </p>
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="button" onClick={onOpenWithoutFile}>
            Open Without File
          </button>
          <button type="button" className="button button--primary" ref={first} onClick={onLocate}>
            Locate File
          </button>
        </div>
      </div>
    </Overlay>
  );
}
