// The one question before kept work is deleted, from the list or from an
// opened entry: it opens on "Keep It", so Enter never loses the work.
import { ConfirmDialog } from "../shell/ConfirmDialog";
import { useKeptAsideStore } from "./keptAsideStore";
import { deleteQuestion } from "./keptAsideText";
import type { KeptAside } from "./types";

export function DeleteKeptWorkDialog({ entry, onClose }: { entry: KeptAside; onClose: () => void }) {
  return (
    <ConfirmDialog
      title="Delete Kept Work"
      message={deleteQuestion(entry)}
      confirmLabel="Delete Kept Work"
      cancelLabel="Keep It"
      onCancel={onClose}
      onConfirm={() => {
        onClose();
        void useKeptAsideStore.getState().remove(entry.folder);
      }}
    />
  );
}
