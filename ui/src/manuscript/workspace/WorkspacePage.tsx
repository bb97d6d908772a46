// The workspace page: toolbar, board or outline, timeline panel and sidebar.
import { useEffect, useRef, useState } from "react";
import { useFocusStore } from "../../shell/focusStore";
import { WORKSPACE_SEARCH_OPEN } from "../../shell/menuEvents";
import { useNavigationStore } from "../../shell/navigationStore";
import { shortcutText } from "../../shell/shortcuts";
import { ZoomButtons } from "../../shell/widgets/ZoomButtons";
import { useProjectStore } from "../../store/projectStore";
import { TimelinePanel as TimelineGraphPanel } from "../../world/timeline/TimelinePanel";
import { useTimelineStore } from "../../world/timeline/timelineStore";
import { WorkspaceSidebar } from "../sidebar/WorkspaceSidebar";
import { type SelectionItem, useWorkspaceStore } from "../workspaceStore";
import { duplicate, isItemLocked, requestDelete, setStatusClean } from "./actions";
import { Board } from "./Board";
import { useCanonNames } from "./canonNames";
import { ContextMenu } from "./ContextMenu";
import { type MenuEntry, useWorkspacePage } from "./pageState";
import { BOARD_CONTEXT_MENU } from "./SceneCard";
import { OutlineView } from "./OutlineView";
import { bySortOrder, clampZoom, parseTimelineHeight, ZOOM_STEP } from "./rules";
import { SearchBar } from "./SearchBar";
import { WorkspaceDialogs } from "./WorkspaceDialogs";
import "./workspace.css";

const ZOOM_KEY = "workspace-zoom";
const HEIGHT_KEY = "workspace-timeline-height";
const VISIBLE_KEY = "workspace-timeline-visible";

const stored = (key: string) => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};
const store = (key: string, value: string) => {
  try {
    localStorage.setItem(key, value);
  } catch {
    // This session only.
  }
};

function isTextTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return (
    !!el &&
    (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable)
  );
}

/** Arrow keys walk the structure: siblings left and right, parent up, first child down. */
function neighbour(item: SelectionItem, key: string): SelectionItem | null {
  const s = useWorkspaceStore.getState();
  const step = <T extends { id: string }>(list: T[], type: SelectionItem["type"]) => {
    const i = list.findIndex((x) => x.id === item.id);
    const next = list[key === "ArrowLeft" ? i - 1 : i + 1];
    return next ? { type, id: next.id } : null;
  };
  if (item.type === "book") {
    if (key === "ArrowDown") {
      const first = s.chaptersForBook(item.id)[0];
      return first ? { type: "chapter", id: first.id } : null;
    }
    return key === "ArrowUp" ? null : step([...s.books].sort(bySortOrder), "book");
  }
  if (item.type === "chapter") {
    const chapter = s.chapters.find((c) => c.id === item.id);
    if (!chapter) return null;
    if (key === "ArrowUp") return { type: "book", id: chapter.book_id };
    if (key === "ArrowDown") {
      const first = s.scenesForChapter(item.id)[0];
      return first ? { type: "scene", id: first.id } : null;
    }
    return step(s.chaptersForBook(chapter.book_id), "chapter");
  }
  const scene = s.scenes.find((x) => x.id === item.id);
  if (!scene) return null;
  if (key === "ArrowUp") return { type: "chapter", id: scene.chapter_id };
  if (key === "ArrowDown") return null;
  return step(s.scenesForChapter(scene.chapter_id), "scene");
}

function useKeyboard() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.metaKey || e.ctrlKey;
      const page = useWorkspacePage.getState();
      if (mod && !e.shiftKey && e.key.toLowerCase() === "f") {
        e.preventDefault();
        page.setSearchOpen(!page.searchOpen);
        return;
      }
      const selection = useWorkspaceStore.getState().selection;
      if (!selection || page.dialog || isTextTarget(e.target)) return;
      if (e.key.startsWith("Arrow")) {
        const next = neighbour(selection, e.key);
        if (next) {
          e.preventDefault();
          useWorkspaceStore.getState().select(next);
        }
      } else if ((e.key === "Delete" || e.key === "Backspace") && !e.metaKey) {
        e.preventDefault();
        requestDelete(selection);
      } else if (mod && !e.shiftKey && e.key.toLowerCase() === "d") {
        e.preventDefault();
        duplicate(selection);
      } else if (mod && e.shiftKey && e.key.toLowerCase() === "k") {
        e.preventDefault();
        if (!isItemLocked(selection)) setStatusClean(selection);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}

/** The page's selection follows the focus store, once restored from it. */
function useFocusSync(projectId: string | undefined) {
  const books = useWorkspaceStore((s) => s.books);
  const restored = useRef(false);
  useEffect(() => {
    restored.current = false;
  }, [projectId]);
  useEffect(() => {
    if (restored.current || books.length === 0) return;
    restored.current = true;
    const focus = useFocusStore.getState();
    const s = useWorkspaceStore.getState();
    if (focus.bookId && s.books.some((b) => b.id === focus.bookId))
      useWorkspacePage.getState().setActiveBook(focus.bookId);
    let item: SelectionItem | null = null;
    if (focus.sceneId && s.scenes.some((x) => x.id === focus.sceneId))
      item = { type: "scene", id: focus.sceneId };
    else if (focus.chapterId && s.chapters.some((c) => c.id === focus.chapterId))
      item = { type: "chapter", id: focus.chapterId };
    else if (focus.bookId && s.books.some((b) => b.id === focus.bookId))
      item = { type: "book", id: focus.bookId };
    if (!item) return;
    s.select(item);
    const chosen = item;
    requestAnimationFrame(() =>
      setTimeout(() => {
        const sel =
          chosen.type === "scene" ? `[data-scene-id="${chosen.id}"]` : `[data-chapter-id="${chosen.id}"]`;
        document
          .querySelector(sel)
          ?.scrollIntoView({ behavior: "instant", block: "nearest", inline: "center" });
      }, 50),
    );
  }, [books]);

  const selection = useWorkspaceStore((s) => s.selection);
  useEffect(() => {
    if (!restored.current || !selection) return;
    const s = useWorkspaceStore.getState();
    const focus = useFocusStore.getState();
    if (selection.type === "book") focus.setFocus(selection.id, null, null);
    else if (selection.type === "chapter") {
      const chapter = s.chapters.find((c) => c.id === selection.id);
      if (chapter) focus.setFocus(chapter.book_id, chapter.id, s.scenesForChapter(chapter.id)[0]?.id ?? null);
    } else {
      const scene = s.scenes.find((x) => x.id === selection.id);
      const book = s.bookForScene(selection.id);
      if (scene && book) focus.setFocus(book.id, scene.chapter_id, scene.id);
    }
  }, [selection]);
}

function TimelinePanel({ area }: { area: React.RefObject<HTMLDivElement | null> }) {
  const [height, setHeight] = useState(() => parseTimelineHeight(stored(HEIGHT_KEY)));
  const startDrag = (e: React.MouseEvent) => {
    const startY = e.clientY;
    const startH = height;
    const max = Math.floor((area.current?.clientHeight || 600) * 0.7);
    let last = startH;
    const move = (m: MouseEvent) => {
      last = Math.min(max, Math.max(80, startH + (startY - m.clientY)));
      setHeight(last);
    };
    const up = () => {
      store(HEIGHT_KEY, String(last));
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };
  return (
    <>
      <div className="resize-handle" title="Drag to resize" onMouseDown={startDrag} />
      <div className="timeline-panel" style={{ height }}>
        <TimelineGraphPanel />
      </div>
    </>
  );
}

export function WorkspacePage() {
  const project = useProjectStore((s) => s.activeProject);
  const isLoading = useWorkspaceStore((s) => s.isLoading);
  const books = useWorkspaceStore((s) => s.books);
  const viewMode = useWorkspaceStore((s) => s.viewMode);
  const expanded = useWorkspaceStore((s) => s.boardCardsExpanded);
  const sidebarOpen = useNavigationStore((s) => s.sidebarOpen);
  const activeBookId = useWorkspacePage((s) => s.activeBookId);
  const searchOpen = useWorkspacePage((s) => s.searchOpen);
  const anyCollapsed = useWorkspacePage((s) => s.collapsed.size > 0);
  const [zoom, setZoomState] = useState(() => clampZoom(parseFloat(stored(ZOOM_KEY) ?? "1")));
  const [timelineVisible, setTimelineVisible] = useState(() => stored(VISIBLE_KEY) !== "false");
  const area = useRef<HTMLDivElement>(null);
  const focusBook = useFocusStore((s) => s.bookId);

  useKeyboard();
  useFocusSync(project?.project_id);

  useEffect(() => {
    // The board's selection and the timeline's exclude each other: a new one clears the other.
    const stopTimeline = useTimelineStore.subscribe((now, before) => {
      if (now.selection && now.selection !== before.selection && useWorkspaceStore.getState().selection)
        useWorkspaceStore.getState().select(null);
      // The scene inspector and the merge dialog name events from the board's own list.
      if (now.events !== before.events || now.timelines !== before.timelines)
        useCanonNames.getState().setTimeline(now.timelines, now.events);
    });
    const stopBoard = useWorkspaceStore.subscribe((now, before) => {
      if (now.selection && now.selection !== before.selection && useTimelineStore.getState().selection)
        useTimelineStore.getState().select(null);
    });
    return () => {
      stopTimeline();
      stopBoard();
    };
  }, []);
  useEffect(() => {
    performance.mark("workspace-open");
    return () => useWorkspacePage.getState().reset();
  }, []);
  useEffect(() => {
    if (!project) return;
    void useWorkspaceStore.getState().loadWorkspace(project.project_id);
    void useCanonNames.getState().load(project.project_id);
  }, [project?.project_id]);
  useEffect(() => {
    const openSearch = () => useWorkspacePage.getState().setSearchOpen(true);
    const boardMenu = (e: Event) => {
      const { x, y, items } = (e as CustomEvent<{ x: number; y: number; items: MenuEntry[] }>).detail;
      useWorkspacePage.getState().openMenu({ x, y, items });
    };
    window.addEventListener(WORKSPACE_SEARCH_OPEN, openSearch);
    window.addEventListener(BOARD_CONTEXT_MENU, boardMenu);
    return () => {
      window.removeEventListener(WORKSPACE_SEARCH_OPEN, openSearch);
      window.removeEventListener(BOARD_CONTEXT_MENU, boardMenu);
    };
  }, []);

  const sorted = [...books].sort(bySortOrder);
  const wanted = activeBookId ?? focusBook;
  const bookId = (wanted && books.some((b) => b.id === wanted) ? wanted : sorted[0]?.id) ?? null;

  useEffect(() => {
    if (bookId && books.length > 0) performance.mark("workspace-interactive");
  }, [bookId, books.length > 0]);

  const setZoom = (z: number) => {
    const next = clampZoom(z);
    setZoomState(next);
    store(ZOOM_KEY, String(next));
  };
  const toggleTimeline = () => {
    store(VISIBLE_KEY, String(!timelineVisible));
    setTimelineVisible(!timelineVisible);
  };

  if (isLoading)
    return (
      <div className="workspace">
        <p className="workspace__loading">Loading workspace...</p>
      </div>
    );

  const ws = useWorkspaceStore.getState();
  return (
    <div className="workspace" onClick={() => useWorkspacePage.getState().openMenu(null)}>
      <div
        className="workspace__main"
        ref={area}
        style={{ ["--summary-max" as string]: timelineVisible ? "20vh" : "35vh" }}
      >
        <h1 className="visually-hidden">Workspace</h1>
        <div className="workspace__toolbar" role="toolbar" aria-label="Workspace">
          <div className="segmented">
            <button
              type="button"
              aria-pressed={viewMode === "board"}
              title="Board View"
              onClick={() => ws.setViewMode("board")}
            >
              Board
            </button>
            <button
              type="button"
              aria-pressed={viewMode === "grid"}
              title="Outline View"
              onClick={() => ws.setViewMode("grid")}
            >
              Outline
            </button>
          </div>
          {viewMode === "board" && (
            <>
              <ZoomButtons zoom={zoom} step={ZOOM_STEP} setZoom={setZoom} valueClass="workspace__zoom" />
              <button
                type="button"
                className="button button--small"
                title={expanded ? "Compact cards" : "Expand cards"}
                onClick={() => ws.setBoardCardsExpanded(!expanded)}
              >
                {expanded ? "Collapse All" : "Expand All"}
              </button>
            </>
          )}
          {anyCollapsed && (
            <button
              type="button"
              className="icon-button"
              title="Expand all chapters"
              aria-label="Expand all chapters"
              onClick={() => useWorkspacePage.getState().setCollapsed(new Set())}
            >
              ⇔
            </button>
          )}
          <span className="workspace__spacer" />
          {searchOpen ? (
            <SearchBar />
          ) : (
            <button
              type="button"
              className="icon-button"
              title={`Search workspace (${shortcutText("Mod+F")})`}
              aria-label="Search workspace"
              onClick={() => useWorkspacePage.getState().setSearchOpen(true)}
            >
              ⌕
            </button>
          )}
          <button
            type="button"
            className="icon-button"
            aria-label="Toggle timeline panel"
            title={timelineVisible ? "Hide timeline panel" : "Show timeline panel"}
            onClick={toggleTimeline}
          >
            ☰
          </button>
        </div>
        <div className="workspace__view">
          {viewMode === "board" ? (
            bookId && <Board bookId={bookId} zoom={zoom} />
          ) : (
            <OutlineView zoom={zoom} />
          )}
        </div>
        {timelineVisible && <TimelinePanel area={area} />}
      </div>
      {sidebarOpen ? (
        <WorkspaceSidebar />
      ) : (
        <button
          type="button"
          className="button button--small workspace__open-sidebar"
          onClick={() => useNavigationStore.getState().setSidebarOpen(true)}
        >
          Open Sidebar
        </button>
      )}
      <ContextMenu />
      <WorkspaceDialogs />
    </div>
  );
}
