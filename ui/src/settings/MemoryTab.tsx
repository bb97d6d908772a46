// The project-memory panel's place in the settings; the memory views fill it.
import { NotYetAvailable } from "../shell/NotYetAvailable";

export function MemoryTab() {
  return <NotYetAvailable title="Project Memory" />;
}
