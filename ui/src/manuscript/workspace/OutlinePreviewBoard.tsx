// The board while the assistant's outline preview is shown: the bar with its
// summary and the accept and dismiss buttons, then the previewed columns,
// which cannot be edited or dragged.
import type { OutlinePreview } from "../types";
import { countOf } from "../../shell/plural";
import { SummaryText } from "./SummaryText";
import { useWorkspaceStore } from "../workspaceStore";
import { projectId } from "./actions";
import {
  chapterBadge,
  keptSceneCount,
  previewChapterLabels,
  previewChapterTitle,
  previewSummary,
  sceneBadge,
} from "./outlinePreview";

export function OutlinePreviewBoard({ preview }: { preview: OutlinePreview }) {
  const labels = previewChapterLabels(preview.chapters);
  const accept = () => void useWorkspaceStore.getState().applyOutlinePreview(projectId());
  const dismiss = () => useWorkspaceStore.getState().dismissOutlinePreview();
  return (
    <div className="outline-preview">
      <div className="outline-preview__bar" role="region" aria-label="Outline Preview">
        <strong>Outline Preview</strong>
        <span className="outline-preview__summary">{previewSummary(preview)}</span>
        <button type="button" onClick={dismiss}>
          Dismiss
        </button>
        <button type="button" className="button--primary" onClick={accept}>
          Accept Changes
        </button>
      </div>
      <div className="outline-preview__columns">
        {preview.chapters.map((chapter) => {
          const label = labels.get(chapter.id) ?? "";
          const badge = chapterBadge(chapter);
          const front = chapter.chapter_type === "front_matter";
          return (
            <section
              key={chapter.id}
              className={`chapter-column outline-preview__column is-${chapter.change}`}
              aria-label={previewChapterTitle(chapter, label)}
            >
              <div className="chapter-column__title-row">
                {label && <span className="chapter-column__number">{label}</span>}
                <span className="chapter-column__name">{previewChapterTitle(chapter, label)}</span>
                <span className="chapter-column__count">{keptSceneCount(chapter)}</span>
                {badge && <span className="outline-preview__badge">{badge}</span>}
              </div>
              {!front && chapter.change !== "removed" && chapter.summary && (
                <SummaryText className="summary-box summary-box__text" summary={chapter.summary} />
              )}
              <div className="chapter-column__body">
                {chapter.scenes.map((scene, i) => {
                  const sceneBadgeText = sceneBadge(scene);
                  const faded = scene.change === "removed" || scene.change === "moved_out";
                  return (
                    <article
                      key={scene.id}
                      className={`scene-card outline-preview__card is-${scene.change}${faded ? " is-faded" : ""}`}
                    >
                      <div className="chapter-column__title-row">
                        <span className="scene-card__number">{front ? "Page" : `Scene ${i + 1}`}</span>
                        {sceneBadgeText && <span className="outline-preview__badge">{sceneBadgeText}</span>}
                      </div>
                      {scene.change === "updated" && scene.old_synopsis ? (
                        <>
                          <p className="outline-preview__old">{scene.old_synopsis}</p>
                          <p>{scene.synopsis || "No synopsis"}</p>
                        </>
                      ) : (
                        <p>{scene.synopsis || "No synopsis"}</p>
                      )}
                      <span className="chapter-column__count">{countOf(scene.word_count, "word")}</span>
                    </article>
                  );
                })}
              </div>
            </section>
          );
        })}
      </div>
    </div>
  );
}
