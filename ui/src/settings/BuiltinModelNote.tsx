// What the built-in embedding model is doing: found and in use, or missing,
// with where its files go and a switch to Ollama embeddings in one click.
import { useEffect, useMemo, useState } from "react";
import { ModelInstaller, type PullStates } from "./wizard/modelInstall";
import { useSettingsStore } from "./settingsStore";
import type { Settings } from "./types";

export const OLLAMA_EMBEDDING_MODEL = "nomic-embed-text:v1.5";
const OLLAMA_DEFAULT_URL = "http://localhost:11434";

export function BuiltinModelNote({
  draft,
  edit,
}: {
  draft: Settings;
  edit: (changes: Partial<Settings>) => void;
}) {
  const status = useSettingsStore((s) => s.builtinModel);
  const [states, setStates] = useState<PullStates>({});
  const [pulling, setPulling] = useState(false);
  const installer = useMemo(
    () =>
      new ModelInstaller({
        setStates: (update) => setStates(update),
        setPulling,
        afterRun: () => useSettingsStore.getState().checkConnection(),
      }),
    [],
  );
  useEffect(() => {
    void useSettingsStore.getState().checkBuiltinModel();
    return () => installer.cancel();
  }, [installer]);

  const progress = pullLine(states);
  if (draft.embedding_provider !== "built_in")
    return progress ? (
      <p className="settings-field__hint" role="status">
        {progress}
      </p>
    ) : null;
  if (!status) return null;
  if (status.available)
    return (
      <p className="settings-field__hint">
        {`Using the bundled model (${status.model_name}). Fast, free, works offline — no configuration needed.`}
      </p>
    );

  const useOllama = () => {
    edit({ embedding_provider: "ollama", embedding_model: OLLAMA_EMBEDDING_MODEL, auto_index: true });
    void installer.install([OLLAMA_EMBEDDING_MODEL], draft.ollama_base_url || OLLAMA_DEFAULT_URL);
  };
  return (
    <div className="settings-warning" role="status">
      <p>
        <strong>The bundled embedding model is missing.</strong> Search in your project and the chat's context
        from your manuscript are off until it is there.
      </p>
      <p>
        {`Put its files (${status.files.join(", ")}) in `}
        <code>{status.searched.at(-1) ?? ""}</code>
        {", or switch to Ollama's embeddings: the button installs their model, then save the settings."}
      </p>
      <button type="button" className="button button--small" disabled={pulling} onClick={useOllama}>
        Use Ollama embeddings
      </button>
    </div>
  );
}

/** Progress of the embedding model's installation, once the writer switched to Ollama. */
export function pullLine(states: PullStates): string {
  const state = states[OLLAMA_EMBEDDING_MODEL];
  if (!state) return "";
  if (state.error) return `${OLLAMA_EMBEDDING_MODEL}: ${state.error}`;
  const percent =
    state.total && state.completed ? ` — ${Math.round((state.completed / state.total) * 100)}%` : "";
  return `${OLLAMA_EMBEDDING_MODEL}: ${state.status}${percent}`;
}
