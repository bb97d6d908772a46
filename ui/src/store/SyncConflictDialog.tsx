// Shown while the project file was saved elsewhere since this window opened
// it. It has no way out but its three buttons: no choice loses anyone's words.
import { askProjectSavePath } from "../shell/projectActions";
import { commands } from "../shell/commands";
import { Overlay } from "../shell/focus/Overlay";
import { projectErrorSentence } from "./projectErrors";
import { useProjectStore } from "./projectStore";

export function SyncConflictDialog() {
  const keepTheirs = async () => {
    await useProjectStore.getState().reloadFromArchive();
    window.location.reload();
  };
  const overwrite = async () => {
    const store = useProjectStore.getState();
    store.dismissSyncConflict();
    const project = store.activeProject;
    if (!project?.tolvan_file_path) return;
    try {
      await commands.saveProject(project.project_id, true);
    } catch (failure) {
      store.setError(projectErrorSentence(failure));
    }
  };
  const saveCopy = async () => {
    const store = useProjectStore.getState();
    const project = store.activeProject;
    if (!project) return;
    const path = await askProjectSavePath(project.name, "-copy");
    // Without a path the writer has not chosen yet: the dialog stays.
    if (!path) return;
    store.dismissSyncConflict();
    await store.saveProjectAs(path);
  };
  return (
    <Overlay>
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby="sync-title">
        <h2 id="sync-title" className="dialog__title">
          File Updated on Another Device
        </h2>
        <p className="dialog__text">
          This project has been saved from another device since you last opened it. You can open the newer
          version (your changes are kept aside, listed on the welcome page), overwrite it with your changes,
          or save your changes as a separate copy.
        </p>
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={() => void keepTheirs()}>
            Reload Newer Version
          </button>
          <button type="button" className="button" onClick={() => void saveCopy()}>
            Save Mine as a Copy…
          </button>
          <button type="button" className="button button--primary" onClick={() => void overwrite()}>
            Overwrite with Mine
          </button>
        </div>
      </div>
    </Overlay>
  );
}
