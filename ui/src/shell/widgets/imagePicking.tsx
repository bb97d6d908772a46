// Picking an image file for a picture box: through the open dialog, or by
// dropping one on the box. The box shows the drag over it, whether a file is
// being stored, and what went wrong.
import { type RefObject, useEffect, useRef, useState } from "react";
import { onFileDrag, openFileDialog, type Point } from "../../platform";
import { busyButton } from "./busyButton";

export const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp"];

/** The text after the last dot, lower-cased; the whole path when it has none. */
export const extensionOf = (path: string): string => path.slice(path.lastIndexOf(".") + 1).toLowerCase();

export function failureText(failure: unknown, fallback: string): string {
  if (typeof failure === "string") return failure;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === "string" && message ? message : fallback;
}

type Options = {
  box: RefObject<HTMLElement | null>;
  /** Stores the picked file; a rejection is shown as the error. */
  store: (path: string) => Promise<void>;
  /** No drops are taken while set. */
  disabled?: boolean;
};

export function useImagePicking({ box, store, disabled = false }: Options) {
  const [over, setOver] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A drop arrives through a listener set up once; it stores with the latest props.
  const latest = useRef(store);
  latest.current = store;

  /** Runs `action` with the box busy; a failure's text, or `fallback`, becomes the error. */
  const busy = async (action: () => Promise<void>, fallback: string) => {
    setUploading(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(failureText(failure, fallback));
    } finally {
      setUploading(false);
    }
  };
  const upload = (path: string) => busy(() => latest.current(path), "Upload failed");

  const choose = async () => {
    const path = await openFileDialog({ filters: [{ name: "Images", extensions: IMAGE_EXTENSIONS }] });
    if (path) await upload(path);
  };

  useEffect(() => {
    if (disabled) return;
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
  }, [disabled]);

  return { over, uploading, error, choose, busy };
}

/**
 * The two actions on a picture that is there: busy while the picture's file is
 * stored (they keep the focus), disabled while the picture cannot change.
 */
export function ReplaceRemove({
  className,
  busy,
  disabled = false,
  onReplace,
  onRemove,
}: {
  className: string;
  busy: boolean;
  disabled?: boolean;
  onReplace: () => void;
  onRemove: () => void;
}) {
  return (
    <div className={className}>
      <button
        type="button"
        className="button button--small"
        disabled={disabled}
        {...busyButton(busy, onReplace)}
      >
        Replace
      </button>
      <button
        type="button"
        className="button button--small"
        disabled={disabled}
        {...busyButton(busy, onRemove)}
      >
        Remove
      </button>
    </div>
  );
}
