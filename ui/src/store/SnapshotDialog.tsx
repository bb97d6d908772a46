import { type FormEvent, useEffect, useRef, useState } from "react";
import { Overlay } from "../shell/focus/Overlay";

export const SNAPSHOT_NAME_MAX = 120;

/** The snapshot name the dialog hands on: the trimmed text, or the default. */
export function snapshotMessage(text: string): string {
  const trimmed = text.trim();
  return trimmed === "" ? "Manual snapshot" : trimmed;
}

type Props = { onConfirm: (message: string) => void; onCancel: () => void };

export function SnapshotDialog({ onConfirm, onCancel }: Props) {
  const [text, setText] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onConfirm(snapshotMessage(text));
  };
  return (
    <Overlay onBackdrop={onCancel} onEscape={onCancel}>
      <form
        className="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="snapshot-title"
        onSubmit={submit}
      >
        <h2 id="snapshot-title" className="dialog__title">
          Create Snapshot
        </h2>
        <p className="dialog__text">
          Save a named snapshot of your current manuscript. You can restore it later from Version History.
        </p>
        <input
          ref={field}
          className="input"
          aria-label="Snapshot name"
          placeholder="e.g. Before rewriting chapter 3"
          maxLength={SNAPSHOT_NAME_MAX}
          value={text}
          onChange={(e) => setText(e.target.value.slice(0, SNAPSHOT_NAME_MAX))}
        />
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="button button--primary">
            Create Snapshot
          </button>
        </div>
      </form>
    </Overlay>
  );
}
