// The chapter's title and summary, saved as the writer types, and the AI
// that can write the chapter summary and the scene synopses under it.
import { useEffect, useRef, useState } from "react";
import {
  type ChapterRunMode,
  fillLabel,
  missingSynopses,
  runChapterSummary,
} from "../../../assist/chapterSummaryRun";
import { CancelSummaryButton } from "../../../assist/CancelSummaryButton";
import type { Chapter } from "../../types";
import { bySortOrder, isFrontMatter } from "../../workspace/rules";
import { useWorkspaceStore } from "../../workspaceStore";
import { isLockedStatus } from "../chapterDocument";
import { useEditorStore } from "../editorStore";
import { busyButton } from "../../../shell/widgets/busyButton";
import { useDebouncedSave } from "./useDebouncedSave";

export function ChapterSection({ projectId, chapter }: { projectId: string; chapter: Chapter }) {
  const [title, setTitle] = useState(chapter.name);
  const [summary, setSummary] = useState(chapter.summary);
  const [choosing, setChoosing] = useState(false);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const generateButton = useRef<HTMLButtonElement>(null);
  const scenes = useWorkspaceStore((s) => s.scenes);
  const later = useDebouncedSave(chapter.id);
  // A final or published book is offered no AI writing.
  const locked = useEditorStore((s) => isLockedStatus(s.book?.status));

  useEffect(() => {
    setTitle(chapter.name);
    setSummary(chapter.summary);
    setMessage(null);
  }, [chapter.id]);

  if (isFrontMatter(chapter)) {
    return (
      <div className="context-field">
        <span className="context-field__label">Title</span>
        <p>{chapter.name}</p>
      </div>
    );
  }

  const change = (nextTitle: string, nextSummary: string) => {
    setTitle(nextTitle);
    setSummary(nextSummary);
    later(() => void useEditorStore.getState().updateChapter(projectId, chapter.id, nextTitle, nextSummary));
  };
  const chapterScenes = scenes.filter((s) => s.chapter_id === chapter.id).sort(bySortOrder);
  const missing = missingSynopses(chapterScenes);

  const run = async (mode: ChapterRunMode) => {
    setChoosing(false);
    // The chosen item goes with the choices: the focus waits on the button that offered them.
    generateButton.current?.focus();
    setMessage(null);
    setRunning(true);
    const shown = await runChapterSummary({
      projectId,
      chapterId: chapter.id,
      scenes: chapterScenes,
      mode,
      onProgress: setProgress,
      saveSummary: async (text) => {
        setSummary(text);
        await useEditorStore.getState().updateChapter(projectId, chapter.id, title, text);
      },
    });
    setMessage(shown);
    setRunning(false);
  };

  return (
    <>
      <label className="context-field">
        <span className="context-field__label">Title</span>
        <input
          value={title}
          placeholder="Chapter title..."
          onChange={(e) => change(e.target.value, summary)}
          onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
        />
      </label>
      <label className="context-field">
        <span className="context-field__label">Summary</span>
        <textarea
          rows={3}
          value={summary}
          placeholder="Describe your chapter..."
          onChange={(e) => change(title, e.target.value)}
        />
      </label>
      {!locked && (
        <div className="context-ai">
          <button
            type="button"
            className="button button--small"
            title="Generate chapter summary with AI"
            ref={generateButton}
            {...busyButton(running, () => setChoosing(!choosing))}
          >
            {running ? (
              <>
                <span className="spinner" aria-hidden="true" /> {progress || "Generating..."}
              </>
            ) : (
              `⚡ ${summary.trim() ? "Regenerate" : "Generate"} with AI`
            )}
          </button>
          {running && <CancelSummaryButton projectId={projectId} />}
          {choosing && (
            <div className="context-ai__choices" role="menu">
              <span>Generate with AI:</span>
              <button type="button" className="link" onClick={() => void run("summary")}>
                Chapter summary only
              </button>
              <button
                type="button"
                className="link"
                disabled={missing === 0}
                onClick={() => void run("fill")}
              >
                {fillLabel(missing)}
              </button>
              <button type="button" className="link context-ai__warning" onClick={() => void run("all")}>
                Regenerate all
              </button>
              <button
                type="button"
                className="icon-button"
                aria-label="Close"
                onClick={() => setChoosing(false)}
              >
                ×
              </button>
            </div>
          )}
          {message && <p className="context-ai__message">{message}</p>}
        </div>
      )}
    </>
  );
}
