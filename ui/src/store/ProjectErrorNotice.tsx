// A save, rename or backup that failed while a project is open is told here;
// the welcome page shows the same sentence in its own place when none is.
import { NoticeDialog } from "../shell/NoticeDialog";
import { useProjectStore } from "./projectStore";

export function ProjectErrorNotice() {
  const open = useProjectStore((s) => s.activeProject !== null);
  const error = useProjectStore((s) => s.error);
  const clear = useProjectStore((s) => s.clearError);
  if (!open || !error) return null;
  return <NoticeDialog title="Could Not Finish" sentences={[error]} onClose={clear} />;
}
