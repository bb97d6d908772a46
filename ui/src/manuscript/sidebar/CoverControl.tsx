// The book's cover: shown, replaced, removed, or added by the open dialog or
// by dropping an image file on it.
import { useRef, useState } from "react";
import { busyButton } from "../../shell/widgets/busyButton";
import { ReplaceRemove, useImagePicking } from "../../shell/widgets/imagePicking";
import { Modal } from "../workspace/Modal";
import { projectId } from "../workspace/actions";
import { useWorkspaceStore } from "../workspaceStore";

/** The web view's address of a file below the application data folder. */
export const fileAddress = (path: string) => "/asset" + path.split("/").map(encodeURIComponent).join("/");

export function CoverControl({
  bookId,
  cover,
  baseDir,
  disabled,
}: {
  bookId: string;
  cover: string;
  baseDir: string;
  disabled: boolean;
}) {
  const [confirm, setConfirm] = useState(false);
  const [version, setVersion] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const { over, uploading, error, choose, busy } = useImagePicking({
    box,
    disabled,
    store: async (path) => {
      await useWorkspaceStore.getState().setBookCover(projectId(), bookId, path);
      setVersion((v) => v + 1);
    },
  });

  return (
    <div ref={box} className={`cover${over ? " is-over" : ""}`}>
      {cover && baseDir ? (
        <>
          <img
            className="cover__image"
            alt="Cover"
            src={`${fileAddress(`${baseDir}/${cover}`)}?v=${version}`}
          />
          <ReplaceRemove
            className="row"
            busy={uploading}
            disabled={disabled}
            onReplace={() => void choose()}
            onRemove={() => setConfirm(true)}
          />
        </>
      ) : (
        <button
          type="button"
          className="cover__drop"
          disabled={disabled}
          {...busyButton(uploading, () => void choose())}
        >
          {uploading ? (
            "Uploading…"
          ) : (
            <>
              <span className="cover__plus">+</span>
              <span>Add Cover Image</span>
              <span className="muted">Drop an image or click to browse · 5 MB max</span>
            </>
          )}
        </button>
      )}
      {error && <p className="error-text">{error}</p>}
      {confirm && (
        <Modal label="Remove cover image?" title="Remove cover image?" onCancel={() => setConfirm(false)}>
          <p className="dialog__text">This will permanently delete the cover image for this book.</p>
          <div className="dialog__buttons">
            <button type="button" className="button" onClick={() => setConfirm(false)}>
              Cancel
            </button>
            <button
              type="button"
              className="button button--danger"
              onClick={() => {
                setConfirm(false);
                void busy(
                  () => useWorkspaceStore.getState().removeBookCover(projectId(), bookId),
                  "Delete failed",
                );
              }}
            >
              Remove
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}
