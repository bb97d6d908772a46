// The active scene's synopsis: typed here, or written by the AI.
import { useEffect, useState } from "react";
import { CancelSummaryButton } from "../../../assist/CancelSummaryButton";
import {
  failureMessage,
  generateSceneSynopsis,
  storeSynopsis,
  wasCancelled,
} from "../../../assist/chapterSummaryRun";
import type { Chapter, Scene } from "../../types";
import { sceneFields, useWorkspaceStore } from "../../workspaceStore";
import { isLockedStatus } from "../chapterDocument";
import { useEditorStore } from "../editorStore";
import { busyButton } from "../../../shell/widgets/busyButton";
import { synopsisOutdated } from "../../workspace/rules";
import { summaryMissing } from "./sceneContext";
import { useDebouncedSave } from "./useDebouncedSave";

type Props = { projectId: string; scene: Scene; chapter: Chapter; chapterSceneCount: number };

export function SceneSummarySection({ projectId, scene, chapter, chapterSceneCount }: Props) {
  const [text, setText] = useState(scene.synopsis);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const later = useDebouncedSave(scene.id);
  // A final or published book is offered no AI writing.
  const locked = useEditorStore((s) => isLockedStatus(s.book?.status));

  useEffect(() => {
    setText(scene.synopsis);
    setError(null);
  }, [scene.id]);

  const type = (value: string) => {
    setText(value);
    later(() => {
      const ws = useWorkspaceStore.getState();
      const stored = ws.scenes.find((s) => s.id === scene.id) ?? scene;
      void ws.updateScene(projectId, scene.id, { ...sceneFields(stored), synopsis: value });
    });
  };

  const generate = async () => {
    setRunning(true);
    setError(null);
    try {
      const synopsis = await generateSceneSynopsis(projectId, scene.id);
      setText(synopsis);
      await storeSynopsis(projectId, scene, synopsis);
    } catch (failure) {
      if (!wasCancelled(failure)) setError(failureMessage(failure));
    } finally {
      setRunning(false);
    }
  };

  const noProse = scene.word_count === 0;
  return (
    <>
      <textarea
        aria-label="Scene summary"
        rows={4}
        value={text}
        placeholder="What happens in this scene..."
        onChange={(e) => type(e.target.value)}
      />
      {synopsisOutdated({ synopsis: text, synopsis_stale: scene.synopsis_stale }) ? (
        <p className="banner">
          Prose edited — summary may be outdated{" "}
          <button
            type="button"
            className="icon-button"
            title="Dismiss"
            aria-label="Dismiss"
            onClick={() => void useWorkspaceStore.getState().setSynopsisStale(projectId, scene.id, false)}
          >
            ×
          </button>
        </p>
      ) : (
        text === "" &&
        summaryMissing(scene, chapter, chapterSceneCount) && (
          <p className="banner">No summary - add one or generate with{"\u00a0"}AI</p>
        )
      )}
      {!locked && (
        <div className="context-ai">
          <button
            type="button"
            className="button button--small"
            title={noProse ? "Write some prose first" : "Generate synopsis with AI"}
            disabled={noProse}
            {...busyButton(running, () => void generate())}
          >
            {running ? (
              <>
                <span className="spinner" aria-hidden="true" /> Generating...
              </>
            ) : (
              `⚡ ${text ? "Regenerate" : "Generate"} with AI`
            )}
          </button>
          {running && <CancelSummaryButton projectId={projectId} />}
          {error && <p className="context-ai__message">{error}</p>}
        </div>
      )}
    </>
  );
}
