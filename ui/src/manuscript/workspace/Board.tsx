// The board view: book tabs, then the active book's chapters as columns of
// scene cards, dragged into order. Only the columns in view are drawn.
import {
  type CollisionDetection,
  DndContext,
  type DragEndEvent,
  type DragOverEvent,
  DragOverlay,
  type DragStartEvent,
  KeyboardSensor,
  PointerSensor,
  pointerWithin,
  rectIntersection,
  useSensor,
  useSensors,
} from "@dnd-kit/core";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import type { Scene } from "../types";
import { useWorkspaceStore } from "../workspaceStore";
import { projectId } from "./actions";
import { BookTabs } from "./BookTabs";
import { ChapterColumn } from "./ChapterColumn";
import { OutlinePreviewBoard } from "./OutlinePreviewBoard";
import { useSceneInView } from "./useSceneInView";
import {
  bySortOrder,
  chapterLabels,
  columnWidth,
  isFrontMatter,
  planChapterDrop,
  planSceneDrop,
  typeInfo,
} from "./rules";
import { useLinkedEventId } from "../../world/timeline/timelineStore";

const SCROLL_KEY = "board-scroll-left";
const COLUMN_GAP = 12;

type DragItem = { kind: "scene" | "chapter"; id: string };

// Cards win over the column under them; a dragged chapter only sees columns.
const collide: CollisionDetection = (args) => {
  const kind = (args.active.data.current as DragItem | undefined)?.kind;
  let hits = pointerWithin(args);
  if (hits.length === 0) hits = rectIntersection(args);
  if (kind === "chapter") return hits.filter((h) => String(h.id).startsWith("column:"));
  const cards = hits.filter((h) => String(h.id).startsWith("card:"));
  return cards.length > 0 ? cards : hits.filter((h) => String(h.id).startsWith("column:"));
};

function readScroll(): number {
  const n = parseInt(localStorage.getItem(SCROLL_KEY) ?? "0", 10);
  return Number.isNaN(n) ? 0 : n;
}

export function Board({ bookId, zoom }: { bookId: string; zoom: number }) {
  const chapters = useWorkspaceStore(
    useShallow((s) => s.chapters.filter((c) => c.book_id === bookId).sort(bySortOrder)),
  );
  const allScenes = useWorkspaceStore((s) => s.scenes);
  const locked = useWorkspaceStore((s) => s.isBookLockedById(bookId));
  const expanded = useWorkspaceStore((s) => s.boardCardsExpanded);
  const preview = useWorkspaceStore((s) => s.outlinePreview);
  const previewShown = preview?.book_id === bookId;
  const scenesByChapter = useMemo(() => {
    const map = new Map<string, Scene[]>();
    for (const s of allScenes) {
      const list = map.get(s.chapter_id);
      if (list) list.push(s);
      else map.set(s.chapter_id, [s]);
    }
    for (const list of map.values()) list.sort(bySortOrder);
    return map;
  }, [allScenes]);
  const labels = useMemo(() => chapterLabels(chapters), [chapters]);

  const scroller = useRef<HTMLDivElement>(null);
  const width = columnWidth(zoom);
  const columns = useVirtualizer({
    horizontal: true,
    count: chapters.length + (locked ? 0 : 1),
    getScrollElement: () => scroller.current,
    estimateSize: () => width + COLUMN_GAP,
    overscan: 3,
  });
  useEffect(() => columns.measure(), [width]);
  useSceneInView(scroller, !previewShown);

  // The horizontal position survives restarts; it is put back when the preview comes or goes.
  const pauseStore = useRef(false);
  useLayoutEffect(() => {
    const restore = () => scroller.current && (scroller.current.scrollLeft = readScroll());
    pauseStore.current = true;
    restore();
    const frame = requestAnimationFrame(restore);
    const timers = [50, 150, 300].map((ms) => setTimeout(restore, ms));
    const resume = setTimeout(() => (pauseStore.current = false), 310);
    return () => {
      cancelAnimationFrame(frame);
      timers.forEach(clearTimeout);
      clearTimeout(resume);
    };
  }, [previewShown]);
  const onScroll = () => {
    const left = scroller.current?.scrollLeft ?? 0;
    if (!pauseStore.current && left > 0) localStorage.setItem(SCROLL_KEY, String(Math.round(left)));
  };

  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    // Space picks a card or a column up; Enter is left to open or rename what has the focus.
    useSensor(KeyboardSensor, {
      keyboardCodes: { start: ["Space"], cancel: ["Escape"], end: ["Space", "Enter"] },
    }),
  );
  const [dragging, setDragging] = useState<DragItem | null>(null);
  const [overChapter, setOverChapter] = useState<string | null>(null);

  const onDragStart = (e: DragStartEvent) => {
    performance.mark("board-drag-start");
    setDragging(e.active.data.current as DragItem);
  };
  const onDragOver = (e: DragOverEvent) => {
    const item = e.active.data.current as DragItem | undefined;
    const over = e.over?.data.current as DragItem | undefined;
    if (!item || item.kind !== "scene" || !over) return setOverChapter(null);
    const s = useWorkspaceStore.getState();
    const from = s.scenes.find((x) => x.id === item.id)?.chapter_id;
    const target = over.kind === "chapter" ? over.id : s.scenes.find((x) => x.id === over.id)?.chapter_id;
    setOverChapter(target && target !== from ? target : null);
  };
  const onDragEnd = (e: DragEndEvent) => {
    setDragging(null);
    setOverChapter(null);
    const item = e.active.data.current as DragItem | undefined;
    const over = e.over?.data.current as DragItem | undefined;
    if (!item || !over || locked) return;
    const s = useWorkspaceStore.getState();
    if (item.kind === "chapter") {
      if (over.kind !== "chapter") return;
      const order = planChapterDrop(s, item.id, over.id);
      if (order) void s.reorderChapters(projectId(), order);
      return;
    }
    const plan = planSceneDrop(
      s,
      item.id,
      over.kind === "scene" ? { type: "scene", id: over.id } : { type: "chapter", id: over.id },
    );
    if (plan.kind === "reorder") void s.reorderScenes(projectId(), plan.sceneIds);
    if (plan.kind === "move")
      void s.moveScene(projectId(), plan.sceneId, plan.targetChapterId, plan.position);
  };

  const linkedEventId = useLinkedEventId();
  return (
    <div className="board" style={{ ["--card-width" as string]: `${Math.round(260 * zoom)}px` }}>
      <BookTabs activeBookId={bookId} />
      {preview && previewShown ? (
        <OutlinePreviewBoard preview={preview} />
      ) : (
        <DndContext
          sensors={sensors}
          collisionDetection={collide}
          onDragStart={onDragStart}
          onDragOver={onDragOver}
          onDragEnd={onDragEnd}
          onDragCancel={() => setDragging(null)}
        >
          <div className="board__scroller" ref={scroller} onScroll={onScroll}>
            <div className="board__track" style={{ width: columns.getTotalSize() }}>
              {columns.getVirtualItems().map((v) => {
                const chapter = chapters[v.index];
                return (
                  <div
                    key={chapter?.id ?? "add"}
                    className="board__slot"
                    style={{ transform: `translateX(${v.start}px)`, width }}
                  >
                    {chapter ? (
                      <ChapterColumn
                        chapter={chapter}
                        label={labels.get(chapter.id) ?? ""}
                        scenes={scenesByChapter.get(chapter.id) ?? []}
                        locked={locked}
                        expanded={expanded}
                        linkedEventId={linkedEventId}
                        dropTarget={overChapter === chapter.id}
                      />
                    ) : (
                      <button
                        type="button"
                        className="add-button add-button--column"
                        aria-label="Add chapter"
                        onClick={() => void useWorkspaceStore.getState().addChapter(projectId(), bookId)}
                      >
                        + Add Chapter
                      </button>
                    )}
                  </div>
                );
              })}
            </div>
          </div>
          <DragOverlay dropAnimation={null}>{dragging && <DragPreview item={dragging} />}</DragOverlay>
        </DndContext>
      )}
    </div>
  );
}

function DragPreview({ item }: { item: DragItem }) {
  const s = useWorkspaceStore.getState();
  if (item.kind === "chapter") {
    const chapter = s.chapters.find((c) => c.id === item.id);
    return (
      <div className="drag-preview drag-preview--chapter">
        <strong>{chapter && isFrontMatter(chapter) ? "BP" : "Ch"}</strong> {chapter?.name || "Untitled"}
      </div>
    );
  }
  const scene = s.scenes.find((x) => x.id === item.id);
  const chapter = s.chapters.find((c) => c.id === scene?.chapter_id);
  const page = chapter ? isFrontMatter(chapter) : false;
  const type = scene ? typeInfo(scene.scene_type) : null;
  return (
    <div className="drag-preview scene-card">
      <strong>{page ? "Page" : "Scene"}</strong>
      <p>
        {page
          ? type && type.value !== "none"
            ? type.label
            : "Untyped page"
          : scene?.synopsis || "No synopsis"}
      </p>
    </div>
  );
}
