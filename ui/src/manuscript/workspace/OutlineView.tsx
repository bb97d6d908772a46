// All books at once: a block per book, a row per chapter, a tile per scene.
import { useMemo, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import type { Scene } from "../types";
import { useWorkspaceStore } from "../workspaceStore";
import { clickItem, openInEditor, openItemMenu } from "./actions";
import { StatusBar } from "./StatusBar";
import { TypeIcon } from "./TypeIcon";
import { useLinkedEventId } from "../../world/timeline/timelineStore";
import { bySortOrder, COLOURED_TILE_TYPES, isFrontMatter, pageEstimate, STATUS, typeInfo } from "./rules";
import { titleAfterLabel } from "../chapterLabel";
import { countOf } from "../../shell/plural";

const words = (n: number) => (n > 0 ? `${n}w (${pageEstimate(n)} pg)` : "");

export function OutlineView({ zoom }: { zoom: number }) {
  const books = useWorkspaceStore(useShallow((s) => [...s.books].sort(bySortOrder)));
  const chapters = useWorkspaceStore((s) => s.chapters);
  const scenes = useWorkspaceStore((s) => s.scenes);
  const linkedEventId = useLinkedEventId();
  const selection = useWorkspaceStore((s) => s.multiSelect);
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const byChapter = useMemo(() => {
    const map = new Map<string, Scene[]>();
    for (const s of scenes) map.set(s.chapter_id, [...(map.get(s.chapter_id) ?? []), s]);
    for (const l of map.values()) l.sort(bySortOrder);
    return map;
  }, [scenes]);
  const isSel = (type: string, id: string) => selection.some((m) => m.type === type && m.id === id);
  const tile = { width: Math.round(70 * zoom), height: Math.round(50 * zoom) };

  return (
    <div className="outline" role="region" aria-label="Outline">
      {books.map((book, bi) => {
        const bookChapters = chapters.filter((c) => c.book_id === book.id).sort(bySortOrder);
        const bookScenes = bookChapters.flatMap((c) => byChapter.get(c.id) ?? []);
        const bookWords = bookScenes.reduce((n, s) => n + s.word_count, 0);
        const reviewed = bookScenes.length
          ? Math.round((bookScenes.filter((s) => s.status === "clean").length / bookScenes.length) * 100)
          : 0;
        const locked = book.status === "final" || book.status === "published";
        const open = !closed.has(book.id);
        let k = 0;
        return (
          <section
            key={book.id}
            className={`outline-book${isSel("book", book.id) ? " is-selected" : ""}${locked ? " is-locked" : ""}`}
          >
            <header
              className="outline-book__header"
              onClick={(e) => clickItem(e, { type: "book", id: book.id })}
              onContextMenu={(e) => {
                e.preventDefault();
                openItemMenu(e, { type: "book", id: book.id }, "outline");
              }}
            >
              <button
                type="button"
                className="icon-button"
                aria-label={open ? "Collapse" : "Expand"}
                onClick={(e) => {
                  e.stopPropagation();
                  const next = new Set(closed);
                  if (open) next.add(book.id);
                  else next.delete(book.id);
                  setClosed(next);
                }}
              >
                {open ? "▾" : "▸"}
              </button>
              <strong>
                B{bi + 1} - {book.name || "Untitled"}
              </strong>
              {locked && <TypeIcon name="icon-lock" />}
              <span className="muted">{words(bookWords)}</span>
              <span className="muted">{countOf(bookScenes.length, "scene")}</span>
              <span className="muted">{reviewed}% reviewed</span>
            </header>
            {open &&
              bookChapters.map((chapter) => {
                const fm = isFrontMatter(chapter);
                const list = byChapter.get(chapter.id) ?? [];
                const chapterWords = list.reduce((n, s) => n + s.word_count, 0);
                const label = fm ? "BP" : `Chapter ${++k}`;
                // A name that is only "Chapter N" is not said twice.
                const title = fm
                  ? "Book Pages"
                  : chapter.name
                    ? titleAfterLabel(chapter.name, k)
                    : "Untitled";
                return (
                  <div
                    key={chapter.id}
                    className={`outline-chapter${isSel("chapter", chapter.id) ? " is-selected" : ""}`}
                    onClick={(e) => clickItem(e, { type: "chapter", id: chapter.id })}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      openItemMenu(e, { type: "chapter", id: chapter.id }, "outline");
                    }}
                  >
                    <div className="outline-chapter__head">
                      <span>{title ? `${label} - ${title}` : label}</span>
                      <span className="muted">{words(chapterWords)}</span>
                      <span className="muted">{countOf(list.length, "scene")}</span>
                      <StatusBar scenes={list} />
                    </div>
                    <div className="outline-chapter__tiles">
                      {list.map((scene, i) => {
                        const type = typeInfo(scene.scene_type);
                        const colour = COLOURED_TILE_TYPES.has(scene.scene_type)
                          ? `var(--tile-${scene.scene_type})`
                          : undefined;
                        return (
                          <button
                            key={scene.id}
                            type="button"
                            className={`outline-tile${isSel("scene", scene.id) ? " is-selected" : ""}${linkedEventId !== null && scene.event_id === linkedEventId ? " is-linked" : ""}`}
                            style={{ ...tile, background: colour }}
                            title={scene.synopsis || `Scene ${i + 1}`}
                            onClick={(e) => {
                              e.stopPropagation();
                              clickItem(e, { type: "scene", id: scene.id });
                            }}
                            onDoubleClick={(e) => {
                              e.stopPropagation();
                              openInEditor({ type: "scene", id: scene.id });
                            }}
                            onContextMenu={(e) => {
                              e.preventDefault();
                              e.stopPropagation();
                              openItemMenu(e, { type: "scene", id: scene.id }, "outline");
                            }}
                          >
                            <span>{fm ? `FM${i + 1}` : `S${i + 1}`}</span>
                            {type && <TypeIcon name={type.icon} />}
                            <span
                              className="status-dot"
                              style={{
                                background: `var(${STATUS[scene.status]?.variable ?? "--text-faint"})`,
                              }}
                            />
                            {scene.word_count > 0 && <span className="muted">{scene.word_count}w</span>}
                          </button>
                        );
                      })}
                    </div>
                  </div>
                );
              })}
          </section>
        );
      })}
    </div>
  );
}
