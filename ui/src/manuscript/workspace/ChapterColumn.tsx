// One chapter on the board: its header, summary box and scene cards.
import { useDraggable, useDroppable } from "@dnd-kit/core";
import { memo, useEffect, useState } from "react";
import type { Chapter, Scene } from "../types";
import { useWorkspaceStore } from "../workspaceStore";
import { clickItem, openItemMenu, projectId } from "./actions";
import { SceneCard } from "./SceneCard";
import { countOf } from "../../shell/plural";
import { StatusBar } from "./StatusBar";
import { SummaryText } from "./SummaryText";
import { useDebouncedSave } from "./useDebouncedSave";
import { useWorkspacePage } from "./pageState";

export const FRONT_MATTER_INFO =
  "Pages that aren't part of your chapters - dedications, forewords, Author's Notes, and similar. Set the page type in the sidebar to control where each page appears when you export.";

function FieldInfo() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    document.addEventListener("mousedown", close);
    document.addEventListener("keydown", onKey);
    document.addEventListener("scroll", close, true);
    return () => {
      document.removeEventListener("mousedown", close);
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("scroll", close, true);
    };
  }, [open]);
  return (
    <span className="status-chip-wrap">
      <button
        type="button"
        className="info-button"
        aria-label="Field information"
        onMouseDown={(e) => e.stopPropagation()}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          setOpen(!open);
        }}
      >
        i
      </button>
      {open && <span className="popover popover--wide">{FRONT_MATTER_INFO}</span>}
    </span>
  );
}

function SummaryBox({ chapter, locked, expanded }: { chapter: Chapter; locked: boolean; expanded: boolean }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(chapter.summary);
  const save = useDebouncedSave((value) => {
    const current = useWorkspaceStore.getState().chapters.find((c) => c.id === chapter.id);
    if (current && value !== current.summary)
      void useWorkspaceStore.getState().updateChapter(projectId(), chapter.id, current.name, value);
  });
  return (
    <div className={`summary-box${expanded ? " is-expanded" : ""}`}>
      <div className="summary-box__head">
        <span>Chapter Summary</span>
        {!locked && !editing && (
          <button
            type="button"
            className="icon-button"
            title="Edit summary"
            aria-label="Edit summary"
            onClick={() => {
              setText(chapter.summary);
              setEditing(true);
            }}
          >
            ✎
          </button>
        )}
      </div>
      {editing ? (
        <textarea
          className="summary-box__editor"
          placeholder="Chapter summary..."
          autoFocus
          value={text}
          rows={Math.max(3, text.split("\n").length)}
          onChange={(e) => {
            setText(e.target.value);
            save.change(e.target.value);
          }}
          onBlur={() => {
            save.flush();
            setEditing(false);
          }}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Escape") (e.target as HTMLTextAreaElement).blur();
          }}
        />
      ) : chapter.summary ? (
        <SummaryText className="summary-box__text" summary={chapter.summary} />
      ) : (
        <p className="placeholder">Describe your chapter...</p>
      )}
    </div>
  );
}

type Props = {
  chapter: Chapter;
  label: string;
  scenes: Scene[];
  locked: boolean;
  expanded: boolean;
  linkedEventId: string | null;
  dropTarget: boolean;
};

export const ChapterColumn = memo(function ChapterColumn({
  chapter,
  label,
  scenes,
  locked,
  expanded,
  linkedEventId,
  dropTarget,
}: Props) {
  const frontMatter = chapter.chapter_type === "front_matter";
  const selected = useWorkspaceStore((s) =>
    s.multiSelect.some((m) => m.type === "chapter" && m.id === chapter.id),
  );
  const collapsed = useWorkspacePage((s) => s.collapsed.has(chapter.id));
  const [renaming, setRenaming] = useState(false);
  const drag = useDraggable({
    id: `chapter:${chapter.id}`,
    data: { kind: "chapter", id: chapter.id },
    disabled: locked || frontMatter || renaming,
  });
  // A header that cannot be dragged is no drag handle (and does not mark its contents disabled).
  const dragProps = locked || frontMatter || renaming ? {} : { ...drag.attributes, ...drag.listeners };
  const drop = useDroppable({ id: `column:${chapter.id}`, data: { kind: "chapter", id: chapter.id } });
  const title = frontMatter ? "Book Pages" : chapter.name || `Chapter ${label.slice(1)}`;
  const count = countOf(scenes.length, "scene");

  if (collapsed)
    return (
      <section
        className="chapter-column is-collapsed"
        title={`${title} — ${scenes.length} scenes (double-click to expand)`}
        onDoubleClick={() => useWorkspacePage.getState().expand(chapter.id)}
      >
        <span className="chapter-column__number">{label}</span>
        <span className="chapter-column__count">{scenes.length}</span>
      </section>
    );

  const commitName = (value: string) => {
    setRenaming(false);
    const trimmed = value.trim();
    if (trimmed !== chapter.name)
      void useWorkspaceStore.getState().updateChapter(projectId(), chapter.id, trimmed, chapter.summary);
  };

  return (
    <section
      ref={drop.setNodeRef}
      className={`chapter-column${selected ? " is-selected" : ""}${dropTarget ? " is-drop-target" : ""}${drag.isDragging ? " is-dragging" : ""}`}
      aria-label={`${label} ${frontMatter ? "Book Pages" : chapter.name || "Untitled"}`}
      data-chapter-id={chapter.id}
    >
      <header
        ref={drag.setNodeRef}
        {...dragProps}
        className="chapter-column__header"
        onClick={(e) => clickItem(e, { type: "chapter", id: chapter.id })}
        onContextMenu={(e) => {
          e.preventDefault();
          openItemMenu(e, { type: "chapter", id: chapter.id }, "board");
        }}
        onDoubleClick={() => !locked && !frontMatter && setRenaming(true)}
      >
        <div className="chapter-column__title-row">
          <span className="chapter-column__number">{label}</span>
          {renaming ? (
            <input
              className="input input--inline"
              defaultValue={chapter.name}
              autoFocus
              aria-label="Chapter name"
              onPointerDown={(e) => e.stopPropagation()}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === "Enter") commitName(e.currentTarget.value);
                if (e.key === "Escape") setRenaming(false);
              }}
              onBlur={(e) => renaming && commitName(e.currentTarget.value)}
            />
          ) : (
            <span className="chapter-column__name">
              {frontMatter ? "Book Pages" : chapter.name || "Untitled"}
            </span>
          )}
          {frontMatter && <FieldInfo />}
          <span className="chapter-column__count" title={count}>
            {scenes.length}
          </span>
        </div>
        <StatusBar scenes={scenes} />
      </header>
      {!frontMatter && <SummaryBox chapter={chapter} locked={locked} expanded={expanded} />}
      <div className="chapter-column__body">
        <div className="chapter-column__cards" role="list">
          {scenes.map((scene, i) => (
            <SceneCard
              key={scene.id}
              scene={scene}
              index={i}
              frontMatter={frontMatter}
              locked={locked}
              expanded={expanded}
              linked={linkedEventId !== null && scene.event_id === linkedEventId}
            />
          ))}
        </div>
        {!locked && (
          <button
            type="button"
            className="add-button"
            onClick={() => void useWorkspaceStore.getState().addScene(projectId(), chapter.id)}
          >
            {frontMatter ? "+ Add Page" : "+ Add Scene"}
          </button>
        )}
      </div>
    </section>
  );
});
