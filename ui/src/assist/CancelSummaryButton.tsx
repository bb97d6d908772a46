// The Cancel beside a running AI summary: the core ends the request at once.
import { cancelSummaries } from "./chapterSummaryRun";

export function CancelSummaryButton({ projectId }: { projectId: string }) {
  return (
    <button type="button" className="button button--small" onClick={() => cancelSummaries(projectId)}>
      Cancel
    </button>
  );
}
