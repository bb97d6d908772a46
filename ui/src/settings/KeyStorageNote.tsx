// Says plainly where the core keeps the keys typed beside it.
import { useSettingsStore } from "./settingsStore";

export function KeyStorageNote() {
  const storage = useSettingsStore((s) => s.keyStorage);
  if (!storage) return null;
  return (
    <p className="settings-field__hint key-storage" data-kind={storage.kind}>
      {storage.kind === "system"
        ? "Keys are kept in your system's credential store."
        : `This system has no credential store, so keys are kept in a private file only you can read: ${storage.path}`}
    </p>
  );
}
