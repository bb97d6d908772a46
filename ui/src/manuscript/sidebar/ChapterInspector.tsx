// The inspector of the selected chapter.
import { useEffect, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import type { Chapter } from "../types";
import { useWorkspaceStore } from "../workspaceStore";
import { openInEditor, projectId } from "../workspace/actions";
import { isFrontMatter, pageEstimate } from "../workspace/rules";
import { WriteWithAi } from "./WriteWithAi";
import { Details } from "./inspectorParts";
import { Icon } from "../../shell/Icon";

export function ChapterInspector({ chapter }: { chapter: Chapter }) {
  const scenes = useWorkspaceStore(useShallow((s) => s.scenes.filter((x) => x.chapter_id === chapter.id)));
  const locked = useWorkspaceStore((s) => s.isBookLockedById(chapter.book_id));
  const [name, setName] = useState(chapter.name);
  const [summary, setSummary] = useState(chapter.summary);
  const [changed, setChanged] = useState(false);
  useEffect(() => {
    setName(chapter.name);
    setSummary(chapter.summary);
    setChanged(false);
  }, [chapter.id, chapter.name, chapter.summary]);
  const words = scenes.reduce((n, s) => n + s.word_count, 0);
  const regular = !isFrontMatter(chapter);
  return (
    <div className="inspector" aria-label="Chapter inspector">
      <header className="inspector__header">
        <h2>{chapter.name || "Untitled Chapter"}</h2>
        {locked && (
          <span className="inspector__lock" title="Book is locked">
            <Icon name="lock" size={14} />
          </span>
        )}
        {changed && !locked && (
          <button
            type="button"
            className="button button--primary button--small"
            onClick={() => {
              setChanged(false);
              void useWorkspaceStore.getState().updateChapter(projectId(), chapter.id, name, summary);
            }}
          >
            Save
          </button>
        )}
      </header>
      <Details
        rows={[
          ["Scenes", scenes.length],
          ["Words", words.toLocaleString()],
          ["Est. Pages", pageEstimate(words)],
        ]}
      />
      {regular && (
        <>
          <label className="field">
            <span className="field__label">Title</span>
            <input
              className="input"
              value={name}
              disabled={locked}
              onChange={(e) => (setName(e.target.value), setChanged(true))}
            />
          </label>
          <label className="field">
            <span className="field__label">Summary</span>
            <textarea
              className="input"
              rows={6}
              placeholder="Describe your chapter..."
              value={summary}
              disabled={locked}
              onChange={(e) => (setSummary(e.target.value), setChanged(true))}
            />
          </label>
          {!locked && scenes.some((s) => s.word_count > 0) && (
            <WriteWithAi
              type="chapter"
              id={chapter.id}
              onText={async (text) => {
                setSummary(text);
                await useWorkspaceStore.getState().updateChapter(projectId(), chapter.id, chapter.name, text);
                setChanged(false);
              }}
            />
          )}
        </>
      )}
      <footer className="row">
        <button
          type="button"
          className="button"
          onClick={() => {
            const first = useWorkspaceStore.getState().scenesForChapter(chapter.id)[0];
            if (first) openInEditor({ type: "scene", id: first.id });
          }}
        >
          Open in Editor
        </button>
      </footer>
    </div>
  );
}
