// After "Save Mine as a Copy": where the copy is, and that this window now
// edits it while the other file stays as it was saved elsewhere.
import { NoticeDialog } from "../shell/NoticeDialog";
import { useProjectStore } from "./projectStore";

export function savedCopySentences(copy: { path: string; left: string | null }): string[] {
  const out = [
    `Your version was saved as a new project file at ${copy.path}. This window now edits that copy.`,
  ];
  if (copy.left)
    out.push(
      `The project file at ${copy.left} was left as it was saved elsewhere; it is still in Recent Projects.`,
    );
  return out;
}

export function SavedCopyNotice() {
  const copy = useProjectStore((s) => s.savedCopy);
  const dismiss = useProjectStore((s) => s.dismissSavedCopy);
  if (!copy) return null;
  return <NoticeDialog title="Saved as a Copy" sentences={savedCopySentences(copy)} onClose={dismiss} />;
}
