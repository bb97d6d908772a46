// Shown while a save into the project file was refused because the file
// changed elsewhere. It names what happened and has no way out but its
// buttons: no choice loses anyone's words.
import { askProjectSavePath } from "../shell/projectActions";
import { Overlay } from "../shell/focus/Overlay";
import { useProjectStore } from "./projectStore";
import { conflictWords } from "./syncConflictText";

export function SyncConflictDialog() {
  const syncState = useProjectStore((s) => s.syncState);
  const words = conflictWords(syncState);
  const reload = async () => {
    await useProjectStore.getState().reloadFromArchive();
    window.location.reload();
  };
  // The file may be whole by now: the save asks again, and the dialog comes
  // back only if it is still not.
  const retry = async () => {
    useProjectStore.getState().dismissSyncConflict();
    await useProjectStore.getState().saveProject();
  };
  const saveCopy = async () => {
    const project = useProjectStore.getState().activeProject;
    if (!project) return;
    const path = await askProjectSavePath(project.name, "-copy");
    // Without a path the writer has not chosen yet: the dialog stays.
    if (path) await useProjectStore.getState().saveMineAsCopy(path);
  };
  return (
    <Overlay>
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby="sync-title">
        <h2 id="sync-title" className="dialog__title">
          {words.title}
        </h2>
        <p className="dialog__text">{words.text}</p>
        <div className="dialog__buttons">
          {words.retry && (
            <button type="button" className="button" onClick={() => void retry()}>
              {words.retry}
            </button>
          )}
          {words.reload && (
            <button type="button" className="button" onClick={() => void reload()}>
              {words.reload}
            </button>
          )}
          <button type="button" className="button" onClick={() => void saveCopy()}>
            Save Mine as a Copy…
          </button>
          <button
            type="button"
            className="button button--primary"
            onClick={() => void useProjectStore.getState().overwriteWithMine()}
          >
            Overwrite with Mine
          </button>
        </div>
      </div>
    </Overlay>
  );
}
