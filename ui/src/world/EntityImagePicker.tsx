// The featured image of a story-bible entity: shown, replaced, removed, or
// added through the open dialog or by dropping an image file on it.
import { useEffect, useRef, useState } from "react";
import { assetUrl, onFileDrag, openFileDialog, type Point } from "../platform";
import { canonCommands } from "../shell/commands";
import { useProjectStore } from "../store/projectStore";

export const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp"];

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

/** The text after the last dot, lower-cased; the whole path when it has none. */
export const extensionOf = (path: string): string => path.slice(path.lastIndexOf(".") + 1).toLowerCase();

export function failureText(failure: unknown, fallback: string): string {
  if (typeof failure === "string") return failure;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" && message ? message : fallback;
}

export function EntityImagePicker({
  projectId,
  entityType,
  entityId,
  featuredImage,
  baseDir,
  onChange,
}: Props) {
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [over, setOver] = useState(false);
  const [version, setVersion] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef({ projectId, entityType, entityId, onChange });
  latest.current = { projectId, entityType, entityId, onChange };

  const upload = async (path: string) => {
    const { projectId: p, entityType: t, entityId: id } = latest.current;
    setUploading(true);
    setError(null);
    try {
      const stored = await canonCommands.uploadEntityImage(p, t, id, path);
      // A new image element, so a replacement under the same name shows its new content.
      setVersion((v) => v + 1);
      latest.current.onChange(stored);
      useProjectStore.getState().scheduleArchiveSave();
    } catch (failure) {
      setError(failureText(failure, "Upload failed"));
    } finally {
      setUploading(false);
    }
  };

  const choose = async () => {
    const path = await openFileDialog({ filters: [{ name: "Images", extensions: IMAGE_EXTENSIONS }] });
    if (path) await upload(path);
  };

  const remove = async () => {
    setConfirming(false);
    setUploading(true);
    setError(null);
    try {
      await canonCommands.deleteEntityImage(projectId, entityType, entityId);
      onChange("");
      useProjectStore.getState().scheduleArchiveSave();
    } catch (failure) {
      setError(failureText(failure, "Delete failed"));
    } finally {
      setUploading(false);
    }
  };

  useEffect(() => {
    const inside = (at: Point) => {
      const r = box.current?.getBoundingClientRect();
      return !!r && at.x >= r.left && at.x <= r.right && at.y >= r.top && at.y <= r.bottom;
    };
    return onFileDrag({
      over: (at) => setOver(inside(at)),
      leave: () => setOver(false),
      drop: (drop) => {
        setOver(false);
        const first = drop.files[0];
        if (!first || !inside(drop.at)) return;
        const ext = extensionOf(first.name);
        if (!IMAGE_EXTENSIONS.includes(ext)) {
          setError(`Unsupported format '.${ext}'. Use jpg, png, gif, or webp.`);
          return;
        }
        void first.path().then(
          (path) => {
            if (path) void upload(path);
          },
          (failure) => setError(failureText(failure, "Upload failed")),
        );
      },
    });
  }, []);

  const address = featuredImage && baseDir ? `${assetUrl(`${baseDir}/${featuredImage}`)}?v=${version}` : null;

  return (
    <div ref={box} className={`image-picker${over ? " is-over" : ""}`} aria-label="Featured image">
      {address ? (
        <div className="image-picker__frame">
          <img key={version} className="image-picker__image" alt="Featured" src={address} />
          <div className="image-picker__actions">
            <button
              type="button"
              className="button button--small"
              disabled={uploading}
              onClick={() => void choose()}
            >
              Replace
            </button>
            <button
              type="button"
              className="button button--small"
              disabled={uploading}
              onClick={() => setConfirming(true)}
            >
              Remove
            </button>
          </div>
        </div>
      ) : (
        <button
          type="button"
          className="image-picker__drop"
          disabled={uploading}
          onClick={() => void choose()}
        >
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
        <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && setConfirming(false)}>
          <div
            className="dialog"
            role="dialog"
            aria-modal="true"
            aria-labelledby="image-remove-title"
            onKeyDown={(e) => e.key === "Escape" && setConfirming(false)}
          >
            <h2 id="image-remove-title" className="dialog__title">
              Remove image?
            </h2>
            <p className="dialog__text">This will permanently delete the featured image for this entity.</p>
            <div className="dialog__buttons">
              <button type="button" className="button" onClick={() => setConfirming(false)}>
                Cancel
              </button>
              <button type="button" className="button button--danger" autoFocus onClick={() => void remove()}>
                Remove
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
