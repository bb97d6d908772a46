// The export dialog: format, preset and every setting beside a live preview
// of the first pages.
import { useEffect, useRef } from "react";
import { focusLost } from "../shell/focus/layers";
import { useDialog } from "../shell/focus/useDialog";
import { formatLabel, useExportStore } from "./exportStore";
import { EXPORT_FORMATS, EXPORT_PRESETS, findPreset } from "./presets";
import { PreviewPanel } from "./PreviewPanel";
import { SettingsPanel } from "./SettingsPanel";
import "./export.css";

export function ExportDialog() {
  const open = useExportStore((s) => s.open);
  return open ? <OpenExportDialog /> : null;
}

function OpenExportDialog() {
  const state = useExportStore();
  const { closeDialog } = state;
  // The chosen format's tab first: the choices read from there on.
  const dialog = useDialog({
    onEscape: closeDialog,
    initialFocus: (root) => root.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]'),
  });
  // The export button gives up the focus while an export is under way (a
  // cancelled save dialog included, until its last step is done, so a press
  // is never lost on a button that would ignore it); its end hands it back.
  const exportButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!state.busy && (focusLost() || document.activeElement === dialog.current))
      exportButton.current?.focus();
  }, [state.busy]);
  const preset = findPreset(state.activePresetId);
  return (
    <div className="overlay">
      <div
        ref={dialog}
        className="dialog export-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="export-title"
      >
        <header className="export-dialog__header">
          <h2 id="export-title" className="dialog__title">
            Export
          </h2>
          <button
            aria-label="Close"
            type="button"
            className="export-dialog__close"
            title="Close"
            onClick={closeDialog}
          >
            ×
          </button>
        </header>
        <div className="export-dialog__toolbar">
          <span className="export-field__label">Format</span>
          <div className="export-tabs" role="tablist">
            {EXPORT_FORMATS.map((f) => (
              <button
                key={f.value}
                type="button"
                role="tab"
                aria-selected={state.format === f.value}
                className={state.format === f.value ? "export-tab export-tab--active" : "export-tab"}
                onClick={() => state.setFormat(f.value)}
              >
                {f.label}
              </button>
            ))}
          </div>
          <span className="export-field__label">Preset</span>
          <select
            aria-label="Preset"
            value={state.activePresetId}
            onChange={(e) => void state.selectPreset(e.target.value)}
          >
            {!preset && <option value={state.activePresetId}>{state.activePresetId}</option>}
            {EXPORT_PRESETS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
          {state.modified && (
            <button
              type="button"
              className="button button--small"
              title="Reset to preset defaults"
              onClick={state.resetToDefaults}
            >
              Reset
            </button>
          )}
        </div>
        {preset && (
          <p className="export-dialog__description">
            {preset.description}
            {state.modified && <span className="export-badge">Modified</span>}
          </p>
        )}
        <div className="export-dialog__body">
          <SettingsPanel
            s={state.settings}
            update={state.updateSettings}
            format={state.format}
            cover={state.coverImagePath}
          />
          <PreviewPanel />
        </div>
        {state.error && <p className="export-dialog__error">{state.error}</p>}
        {state.writtenPath && !state.error && (
          <p className="export-dialog__written" role="status">
            Exported to {state.writtenPath}
          </p>
        )}
        <div className="dialog__buttons">
          {/* Once the book is written there is nothing left to cancel. */}
          <button type="button" className="button" onClick={closeDialog}>
            {state.writtenPath && !state.error ? "Close" : "Cancel"}
          </button>
          <button
            ref={exportButton}
            type="button"
            className="button button--primary"
            disabled={state.exporting || state.busy}
            onClick={() => void state.doExport()}
          >
            {state.exporting ? "Exporting…" : `Export ${formatLabel(state.format)}`}
          </button>
        </div>
      </div>
    </div>
  );
}
