// The third step: the new project gets its file, and the AI analysis is
// offered once a provider answers.
import { useEffect, useState } from "react";
import { askProjectSavePath } from "../shell/projectActions";
import { useProjectStore } from "../store/projectStore";
import { useSettingsStore } from "../settings/settingsStore";
import { AiSettingsDialog } from "./AiSettingsDialog";
import { useImportStore } from "./importStore";
import { fileNameOf } from "./reviewRules";
import { NOTHING_ADDED } from "./types";

export function SaveStep() {
  const projectName = useImportStore((s) => s.projectName);
  const savedPath = useImportStore((s) => s.savedPath);
  const error = useImportStore((s) => s.error);
  const loaded = useSettingsStore((s) => s.loaded);
  const connected = useSettingsStore((s) => s.providerConnected);
  const [saving, setSaving] = useState(false);
  const [configuring, setConfiguring] = useState(false);
  const aiReady = loaded && connected;

  useEffect(() => {
    if (!useSettingsStore.getState().loaded) void useSettingsStore.getState().load();
  }, []);

  const chooseLocation = async () => {
    setSaving(true);
    try {
      const path = await askProjectSavePath(projectName.trim());
      if (!path) return;
      // A failed save is reported by the project store itself.
      await useProjectStore.getState().saveProjectAs(path);
      useImportStore.getState().setSavedPath(path);
    } finally {
      setSaving(false);
    }
  };

  const skip = () => {
    const store = useImportStore.getState();
    store.setFinaliseResult(NOTHING_ADDED);
    store.setStep("done");
  };

  return (
    <>
      <section className="import-center" aria-label="Save your project">
        <h2 className="import-step__title">Save Your Project</h2>
        <p className="import-step__text">
          Choose where to save your <strong>.tolvan</strong> project file. This is how you&apos;ll open your
          project in future.
        </p>
        {savedPath ? (
          <p className="import-saved" title={savedPath} data-testid="import-saved-file">
            <span aria-hidden="true">✓ </span>
            {fileNameOf(savedPath)}
          </p>
        ) : (
          <button
            type="button"
            className="button button--primary"
            disabled={saving}
            onClick={() => void chooseLocation()}
          >
            {saving ? "Saving..." : "Choose Save Location"}
          </button>
        )}
        {savedPath && !aiReady && (
          <div className="import-notice import-notice--info">
            <strong className="import-notice__title">AI not configured</strong>
            <p>
              Entity extraction requires an AI provider. Set one up to extract characters, locations, items,
              and events from your manuscript.
            </p>
            <button type="button" className="button button--small" onClick={() => setConfiguring(true)}>
              Configure AI
            </button>
          </div>
        )}
        {error && (
          <p className="import-error" role="alert">
            {error}
          </p>
        )}
      </section>
      <footer className="import-footer">
        <button type="button" className="button" disabled={!savedPath} onClick={skip}>
          Skip Analysis
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={!savedPath || !aiReady}
          onClick={() => useImportStore.getState().startAnalysis()}
        >
          Analyse Manuscript
        </button>
      </footer>
      {configuring && <AiSettingsDialog onClose={() => setConfiguring(false)} />}
    </>
  );
}
