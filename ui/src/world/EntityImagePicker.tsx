// The featured image of a story-bible entity: shown, replaced, removed, or
// added through the open dialog or by dropping an image file on it.
import { useRef, useState } from "react";
import { assetUrl } from "../platform";
import { Overlay } from "../shell/focus/Overlay";
import { busyButton } from "../shell/widgets/busyButton";
import { ReplaceRemove, useImagePicking } from "../shell/widgets/imagePicking";
import { useCanonStore } from "./canonStore";

export type ImageEntityType = "character" | "location" | "item" | "world_entry";

type Props = {
  projectId: string;
  entityType: ImageEntityType;
  entityId: string;
  featuredImage: string;
  baseDir: string | null;
  /** The stored path after an upload, or "" after a removal. */
  onChange: (path: string) => void;
};

export function EntityImagePicker({
  projectId,
  entityType,
  entityId,
  featuredImage,
  baseDir,
  onChange,
}: Props) {
  const [confirming, setConfirming] = useState(false);
  const [version, setVersion] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const { over, uploading, error, choose, busy } = useImagePicking({
    box,
    store: async (path) => {
      const stored = await useCanonStore.getState().setEntityImage(projectId, entityType, entityId, path);
      // A new image element, so a replacement under the same name shows its new content.
      setVersion((v) => v + 1);
      onChange(stored);
    },
  });

  const remove = async () => {
    setConfirming(false);
    await busy(async () => {
      await useCanonStore.getState().removeEntityImage(projectId, entityType, entityId);
      onChange("");
    }, "Delete failed");
  };

  const address = featuredImage && baseDir ? `${assetUrl(`${baseDir}/${featuredImage}`)}?v=${version}` : null;

  return (
    <div ref={box} className={`image-picker${over ? " is-over" : ""}`} aria-label="Featured image">
      {address ? (
        <div className="image-picker__frame">
          <img key={version} className="image-picker__image" alt="Featured" src={address} />
          <ReplaceRemove
            className="image-picker__actions"
            busy={uploading}
            onReplace={() => void choose()}
            onRemove={() => setConfirming(true)}
          />
        </div>
      ) : (
        <button type="button" className="image-picker__drop" {...busyButton(uploading, () => void choose())}>
          {uploading ? (
            "Uploading…"
          ) : (
            <>
              <span className="image-picker__plus">+</span>
              <span>Add Image</span>
              <span className="muted">Drop an image or click to browse · 2 MB max</span>
            </>
          )}
        </button>
      )}
      {error && <p className="error-text">{error}</p>}
      {confirming && (
        <Overlay onBackdrop={() => setConfirming(false)} onEscape={() => setConfirming(false)}>
          <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="image-remove-title">
            <h2 id="image-remove-title" className="dialog__title">
              Remove image?
            </h2>
            <p className="dialog__text">This will permanently delete the featured image for this entity.</p>
            <div className="dialog__buttons">
              <button type="button" className="button" autoFocus onClick={() => setConfirming(false)}>
                Cancel
              </button>
              <button type="button" className="button button--danger" onClick={() => void remove()}>
                Remove
              </button>
            </div>
          </div>
        </Overlay>
      )}
    </div>
  );
}
