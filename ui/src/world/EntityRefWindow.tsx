// The read-only reference window of one story-world entity.
import { useAppearance } from "../shell/appearance";
import { NotYetAvailable } from "../shell/NotYetAvailable";

export function EntityRefWindow() {
  useAppearance();
  const params = new URLSearchParams(window.location.search);
  const type = params.get("entityType") ?? "";
  return (
    <main className="reference-window" data-entity-type={type}>
      <NotYetAvailable title="Reference" />
    </main>
  );
}
