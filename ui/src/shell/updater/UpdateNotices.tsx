// The update toast and the update dialog.
import { openExternal } from "../../platform";
import { Overlay } from "../focus/Overlay";
import { DOWNLOAD_PAGE_URL, useUpdateStore } from "./updateStore";
import { formatBytes } from "./version";

export const UNCHECKED_TEXT = "Updates are not checked in this build.";

export function UpdateToast() {
  const u = useUpdateStore();
  if (!u.showToast) return null;
  return (
    <div className="toast update-toast" role="status">
      {u.updateAvailable ? (
        <>
          <span>⬇</span>
          <span>
            {u.manualOnly
              ? `Version ${u.updateVersion} is available`
              : `Update available — v${u.updateVersion}`}
          </span>
          {u.manualOnly ? (
            <button
              type="button"
              className="button button--small"
              onClick={() => void openExternal(DOWNLOAD_PAGE_URL)}
            >
              Download
            </button>
          ) : (
            <button type="button" className="button button--small" onClick={u.openModal}>
              Install
            </button>
          )}
        </>
      ) : (
        <>
          <span>{u.unchecked ? "ℹ" : "✓"}</span>
          <span>{u.unchecked ? UNCHECKED_TEXT : "You're on the latest version."}</span>
        </>
      )}
      <button type="button" className="toast__close" aria-label="Dismiss" onClick={u.dismissToast}>
        ✕
      </button>
    </div>
  );
}

export function UpdateDialog() {
  const u = useUpdateStore();
  if (!u.showModal) return null;
  const downloading = u.downloadState === "downloading";
  const percent = u.downloadTotal > 0 ? Math.round((u.downloadProgress / u.downloadTotal) * 100) : 0;
  const status = {
    idle: "Ready to download",
    checking: "Checking…",
    downloading: `Downloading… ${percent}%`,
    ready: "Update ready — restart to apply",
    error: "Download failed",
  }[u.downloadState];
  return (
    <Overlay
      onBackdrop={() => !downloading && u.closeModal()}
      onEscape={() => !downloading && u.closeModal()}
    >
      <div className="dialog" role="dialog" aria-modal="true" aria-label="Update">
        <h2 className="dialog__title">Update to v{u.updateVersion}</h2>
        {!downloading && (
          <button
            type="button"
            className="icon-button dialog__close"
            aria-label="Close"
            onClick={u.closeModal}
          >
            ✕
          </button>
        )}
        {u.updateNotes && (
          <>
            <strong>What's new:</strong>
            <p className="dialog__text">{u.updateNotes}</p>
          </>
        )}
        <p>{status}</p>
        {downloading && (
          <>
            <div className="progress">
              <span style={{ width: `${percent}%` }} />
            </div>
            <span className="muted">
              {formatBytes(u.downloadProgress)} / {formatBytes(u.downloadTotal)}
            </span>
          </>
        )}
        {u.downloadState === "error" && <p className="error-text">{u.error}</p>}
        <div className="dialog__buttons">
          {u.downloadState === "idle" && (
            <>
              <button type="button" className="button" onClick={u.closeModal}>
                Later
              </button>
              <button
                type="button"
                className="button button--primary"
                onClick={() => void u.downloadAndInstall()}
              >
                Download & Install
              </button>
            </>
          )}
          {downloading && (
            <button type="button" className="button" disabled>
              Downloading…
            </button>
          )}
          {u.downloadState === "ready" && (
            <>
              <button type="button" className="button" onClick={u.closeModal}>
                Restart Later
              </button>
              <button type="button" className="button button--primary" onClick={() => void u.restartApp()}>
                Restart Now
              </button>
            </>
          )}
          {u.downloadState === "error" && (
            <>
              <button type="button" className="button" onClick={u.closeModal}>
                Cancel
              </button>
              <button type="button" className="button" onClick={() => void openExternal(DOWNLOAD_PAGE_URL)}>
                Download from website
              </button>
              <button
                type="button"
                className="button button--primary"
                onClick={() => void u.downloadAndInstall()}
              >
                Retry
              </button>
            </>
          )}
        </div>
      </div>
    </Overlay>
  );
}
