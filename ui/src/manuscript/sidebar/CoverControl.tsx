// The book's cover: shown, replaced, removed, or added by the open dialog or
// by dropping an image file on it.
import { useEffect, useRef, useState } from "react";
import { listen, openFileDialog } from "../../platform";
import { Modal } from "../workspace/Modal";
import { projectId } from "../workspace/actions";
import { useWorkspaceStore } from "../workspaceStore";

export const COVER_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp"];

/** The web view's address of a file below the application data folder. */
export const fileAddress = (path: string) => "/asset" + path.split("/").map(encodeURIComponent).join("/");

function failureText(failure: unknown, fallback: string): string {
  if (typeof failure === "string") return failure;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" && message ? message : fallback;
}

type DropPayload = { paths?: string[]; position?: { x: number; y: number } };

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
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [over, setOver] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [version, setVersion] = useState(0);
  const box = useRef<HTMLDivElement>(null);

  const upload = async (source: string) => {
    setError(null);
    setUploading(true);
    try {
      await useWorkspaceStore.getState().setBookCover(projectId(), bookId, source);
      setVersion((v) => v + 1);
    } catch (failure) {
      setError(failureText(failure, "Upload failed"));
    } finally {
      setUploading(false);
    }
  };
  const choose = async () => {
    const path = await openFileDialog({ filters: [{ name: "Images", extensions: COVER_EXTENSIONS }] });
    if (path) await upload(path);
  };

  useEffect(() => {
    if (disabled) return;
    const inside = (p?: { x: number; y: number }) => {
      const r = box.current?.getBoundingClientRect();
      return !!p && !!r && p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
    };
    const stops = [
      listen<DropPayload>("tolvan://drag-over", ({ payload }) => setOver(inside(payload?.position))),
      listen("tolvan://drag-leave", () => setOver(false)),
      listen<DropPayload>("tolvan://drag-drop", ({ payload }) => {
        setOver(false);
        const path = payload?.paths?.[0];
        if (!path || !inside(payload?.position)) return;
        const ext = (path.split(".").pop() ?? "").toLowerCase();
        if (!COVER_EXTENSIONS.includes(ext))
          return setError(`Unsupported format '.${ext}'. Use jpg, png, gif, or webp.`);
        void upload(path);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [disabled, bookId]);

  return (
    <div ref={box} className={`cover${over ? " is-over" : ""}`}>
      {cover && baseDir ? (
        <>
          <img
            className="cover__image"
            alt="Cover"
            src={`${fileAddress(`${baseDir}/${cover}`)}?v=${version}`}
          />
          <div className="row">
            <button
              type="button"
              className="button button--small"
              disabled={uploading || disabled}
              onClick={() => void choose()}
            >
              Replace
            </button>
            <button
              type="button"
              className="button button--small"
              disabled={uploading || disabled}
              onClick={() => setConfirm(true)}
            >
              Remove
            </button>
          </div>
        </>
      ) : (
        <button type="button" className="cover__drop" disabled={disabled} onClick={() => void choose()}>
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
              onClick={async () => {
                setConfirm(false);
                try {
                  await useWorkspaceStore.getState().removeBookCover(projectId(), bookId);
                } catch (failure) {
                  setError(failureText(failure, "Delete failed"));
                }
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
