// Shown while the project file was saved elsewhere since this window opened
// it. It has no way out but its two buttons.
import { commands } from "../shell/commands";
import { Overlay } from "../shell/focus/Overlay";
import { projectErrorSentence } from "./projectErrors";
import { useProjectStore } from "./projectStore";

export function SyncConflictDialog() {
  const reload = async () => {
    await useProjectStore.getState().reloadFromArchive();
    window.location.reload();
  };
  const overwrite = async () => {
    const store = useProjectStore.getState();
    store.dismissSyncConflict();
    const project = store.activeProject;
    if (!project?.tolvan_file_path) return;
    try {
      await commands.saveProject(project.project_id);
    } catch (failure) {
      store.setError(projectErrorSentence(failure));
    }
  };
  return (
    <Overlay>
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby="sync-title">
        <h2 id="sync-title" className="dialog__title">
          File Updated on Another Device
        </h2>
        <p className="dialog__text">
          This project has been saved from another device since you last opened it. You can overwrite with
          your local changes, or reload the newer version (your unsaved changes will be lost).
        </p>
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={() => void reload()}>
            Reload Newer Version
          </button>
          <button type="button" className="button button--primary" onClick={() => void overwrite()}>
            Overwrite with Mine
          </button>
        </div>
      </div>
    </Overlay>
  );
}
