// The reader: one scene per page in reading order, with contents, display
// settings, keyboard paging and reader notes.
import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { useFocusStore } from "../../shell/focusStore";
import { useNavigationStore } from "../../shell/navigationStore";
import { sanitizeHtml } from "../../shell/sanitizeHtml";
import { useProjectStore } from "../../store/projectStore";
import { useEditorStore } from "../editor/editorStore";
import { renderReaderHighlights } from "../notes/noteAnchors";
import { NoteEditor, NoteMenu, NotesMargin } from "../notes/ReaderNoteParts";
import type { ReaderNote } from "../notes/types";
import { useWorkspaceStore } from "../workspaceStore";
import { titleAfterLabel } from "../chapterLabel";
import { workspaceCommands } from "../../shell/commands";
import { FONT_FAMILIES } from "./readerPrefs";
import { useReaderStore } from "./readerStore";
import "./reader.css";

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function ReaderView() {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const r = useReaderStore();
  const books = useWorkspaceStore((s) => s.books);
  const focusBook = useFocusStore((s) => s.bookId);
  const focusScene = useFocusStore((s) => s.sceneId);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [bookMenu, setBookMenu] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; text: string; offset: number } | null>(null);
  const [editing, setEditing] = useState<ReaderNote | null>(null);
  const column = useRef<HTMLDivElement>(null);
  const sceneEl = useRef<HTMLDivElement>(null);

  // Which book to show.
  useEffect(() => {
    if (!projectId) return;
    const s = useReaderStore.getState();
    if (s.loadedProjectId === projectId && s.bookId) {
      if (focusBook && focusBook !== s.bookId) {
        if (focusScene) void s.openAtScene(projectId, focusScene);
        else void s.openBook(projectId, focusBook);
      } else
        void s.refreshContent(projectId).then(() => {
          const st = useReaderStore.getState();
          const i = focusScene ? st.scenes.findIndex((x) => x.id === focusScene) : -1;
          if (i >= 0 && i !== st.currentSceneIndex) st.setCurrentSceneIndex(i);
        });
      return;
    }
    if (focusScene) void s.openAtScene(projectId, focusScene);
    else if (focusBook) void s.openBook(projectId, focusBook);
    else
      void workspaceCommands.getWorkspaceData(projectId).then((d) => {
        const first = [...d.books].sort((a, b) => a.sort_order - b.sort_order)[0];
        if (first) void useReaderStore.getState().openBook(projectId, first.id);
      });
  }, [projectId]);

  const pages = r.scenes;
  const index = r.currentSceneIndex;
  const scene = pages[index] ?? null;
  const chapter = r.chapters.find((c) => c.id === scene?.chapter_id) ?? null;
  const regular = r.chapters.filter((c) => c.chapter_type !== "front_matter");
  const chapterNumber = chapter && chapter.chapter_type !== "front_matter" ? regular.indexOf(chapter) + 1 : 0;
  // The heading already says "Chapter N": a name that only repeats it is not shown again.
  const chapterTitle = chapter ? titleAfterLabel(chapter.name, chapterNumber) : "";
  const positionInChapter = scene ? pages.filter((s) => s.chapter_id === scene.chapter_id).indexOf(scene) : 0;
  const sceneNotes = r.notes.filter((n) => n.scene_id === scene?.id);
  const entry = r.sceneContents.find((c) => c.sceneId === scene?.id);
  const raw = entry?.content ?? "";
  const view = useMemo(
    () => renderReaderHighlights(sanitizeHtml(raw), sceneNotes),
    [raw, r.notes, scene?.id],
  );

  const go = (i: number) => {
    if (i < 0 || i >= pages.length || i === index) return;
    useReaderStore.getState().setCurrentSceneIndex(i);
    column.current?.scrollTo({ top: 0, behavior: "smooth" });
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement;
      if (t.closest("input, textarea, select, [role=listbox]")) return;
      if (e.key === "ArrowRight" || e.key === "PageDown") go(useReaderStore.getState().currentSceneIndex + 1);
      else if (e.key === "ArrowLeft" || e.key === "PageUp")
        go(useReaderStore.getState().currentSceneIndex - 1);
      else if (e.key === "Escape") {
        if (editing) setEditing(null);
        else if (menu) setMenu(null);
        else if (useReaderStore.getState().tocOpen) useReaderStore.getState().setTocOpen(false);
        else setSettingsOpen(false);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });

  if (r.isLoading) return <main className="reader">Loading book...</main>;
  if (!r.book || pages.length === 0)
    return (
      <main className="reader reader--empty">
        <p>No book loaded.</p>
        <button
          type="button"
          className="button"
          onClick={() => useNavigationStore.getState().setPage("workspace")}
        >
          Go to Workspace
        </button>
      </main>
    );

  const chapterName = (c: typeof chapter) =>
    !c
      ? ""
      : c.chapter_type === "front_matter"
        ? "Book Pages"
        : c.name || `Chapter ${regular.indexOf(c) + 1}`;

  const onContextMenu = (e: MouseEvent) => {
    const sel = window.getSelection();
    const text = sel?.toString().trim() ?? "";
    if (!text || !sel || !sceneEl.current?.contains(sel.anchorNode)) return;
    e.preventDefault();
    const offset = Math.max(0, (sceneEl.current.textContent ?? "").indexOf(text));
    sel.removeAllRanges();
    setMenu({ x: e.clientX, y: e.clientY, text, offset });
  };

  const pick = async (color: string) => {
    if (!menu || !projectId || !scene) return;
    const m = menu;
    setMenu(null);
    const note = await useReaderStore
      .getState()
      .addNote(projectId, scene.id, "general", color, "", m.text, m.offset, m.text.length);
    if (note) setEditing(note);
  };

  // A page not read yet shows nothing rather than claiming to be empty.
  const pageHtml = !entry ? "" : raw.trim() ? view.html : "<p><em>Empty scene</em></p>";
  const font = FONT_FAMILIES[r.fontFamily] ?? FONT_FAMILIES.serif;

  return (
    <main className={`reader reader--${r.theme}`} aria-label="Reader">
      <div className="reader__progress">
        <div style={{ width: `${((index + 1) / pages.length) * 100}%` }} />
      </div>
      <div className="reader__toolbar">
        <button type="button" title="Contents" onClick={() => r.setTocOpen(!r.tocOpen)}>
          ☰
        </button>
        {books.length > 1 ? (
          <span className="reader__book-menu">
            <button type="button" onClick={() => setBookMenu(!bookMenu)}>
              {r.book.name} ▾
            </button>
            {bookMenu && (
              <ul role="menu">
                {[...books]
                  .sort((a, b) => a.sort_order - b.sort_order)
                  .map((b) => (
                    <li key={b.id}>
                      <button
                        type="button"
                        role="menuitem"
                        onClick={() => (setBookMenu(false), projectId && void r.openBook(projectId, b.id))}
                      >
                        {b.name}
                      </button>
                    </li>
                  ))}
              </ul>
            )}
          </span>
        ) : (
          <span>{r.book.name}</span>
        )}
        <span className="reader__position">
          {chapterName(chapter)} · Scene {positionInChapter + 1}
        </span>
        <button type="button" title="Settings" onClick={() => setSettingsOpen(!settingsOpen)}>
          Aa
        </button>
        <button
          aria-label="Edit this scene"
          type="button"
          title="Edit this scene"
          onClick={() => {
            useEditorStore.getState().setPendingTarget({ type: "scene", id: scene!.id });
            useNavigationStore.getState().setPage("editor");
          }}
        >
          ✎
        </button>
      </div>
      {r.tocOpen && (
        <nav className="reader__toc" aria-label="Contents">
          <header>
            Contents
            <button type="button" aria-label="Close contents" onClick={() => r.setTocOpen(false)}>
              ✕
            </button>
          </header>
          {r.chapters.map((c) => {
            const own = pages.filter((s) => s.chapter_id === c.id);
            const first = pages.indexOf(own[0]);
            return (
              <div key={c.id}>
                <button
                  type="button"
                  aria-current={c.id === chapter?.id}
                  disabled={first < 0}
                  onClick={() => (go(first), r.setTocOpen(false))}
                >
                  {chapterName(c)}
                </button>
                {own.map((s, i) => (
                  <button
                    key={s.id}
                    type="button"
                    className="reader__toc-scene"
                    aria-current={s.id === scene?.id}
                    onClick={() => (go(pages.indexOf(s)), r.setTocOpen(false))}
                  >
                    Scene {i + 1}
                  </button>
                ))}
              </div>
            );
          })}
        </nav>
      )}
      {settingsOpen && (
        <section className="reader__settings" aria-label="Display">
          <header>
            Display
            <button type="button" aria-label="Close settings" onClick={() => setSettingsOpen(false)}>
              ✕
            </button>
          </header>
          <h3>Theme</h3>
          {["light", "dark", "sepia"].map((t) => (
            <button key={t} type="button" aria-pressed={r.theme === t} onClick={() => r.setTheme(t)}>
              {capital(t)}
            </button>
          ))}
          <h3>Font</h3>
          {Object.entries(FONT_FAMILIES).map(([k, f]) => (
            <button
              key={k}
              type="button"
              aria-pressed={r.fontFamily === k}
              onClick={() => r.setFontFamily(k)}
            >
              {f.label}
            </button>
          ))}
          <label>
            Font Size: {r.fontSize}px
            <input
              type="range"
              min={14}
              max={28}
              step={1}
              value={r.fontSize}
              onChange={(e) => r.setFontSize(Number(e.target.value))}
            />
          </label>
          <label>
            Line Spacing: {r.lineSpacing.toFixed(1)}
            <input
              type="range"
              min={1.2}
              max={2.4}
              step={0.1}
              value={r.lineSpacing}
              onChange={(e) => r.setLineSpacing(Number(e.target.value))}
            />
          </label>
        </section>
      )}
      <div className="reader__body">
        <div className="reader__column" ref={column}>
          <article
            className="reader__page"
            style={{ fontFamily: font.css, fontSize: `${r.fontSize}px`, lineHeight: r.lineSpacing }}
          >
            {positionInChapter === 0 && chapter && (
              <header className="reader__chapter">
                <h2>{chapter.chapter_type === "front_matter" ? "Book Pages" : `Chapter ${chapterNumber}`}</h2>
                {chapter.chapter_type !== "front_matter" && chapterTitle && <h1>{chapterTitle}</h1>}
              </header>
            )}
            <div
              ref={sceneEl}
              className="reader__scene"
              onContextMenu={onContextMenu}
              onClick={(e) => {
                const mark = (e.target as HTMLElement).closest("mark[data-note-id]");
                const note = r.notes.find((n) => n.id === mark?.getAttribute("data-note-id"));
                if (note) setEditing(note);
              }}
              dangerouslySetInnerHTML={{ __html: pageHtml }}
            />
          </article>
          <footer className="reader__nav">
            <button
              type="button"
              aria-label="Previous scene"
              disabled={index === 0}
              onClick={() => go(index - 1)}
            >
              ‹ Previous
            </button>
            <span>
              {index + 1} / {pages.length}
            </span>
            <button
              type="button"
              aria-label="Next scene"
              disabled={index >= pages.length - 1}
              onClick={() => go(index + 1)}
            >
              Next ›
            </button>
          </footer>
        </div>
        <NotesMargin
          notes={sceneNotes}
          orphaned={view.orphaned}
          anchorTexts={view.anchorTexts}
          onOpen={setEditing}
        />
      </div>
      {menu && <NoteMenu x={menu.x} y={menu.y} onPick={(c) => void pick(c)} onClose={() => setMenu(null)} />}
      {editing && projectId && (
        <NoteEditor
          note={editing}
          anchor={view.anchorTexts.get(editing.id) ?? editing.anchor_text}
          orphaned={view.orphaned.has(editing.id)}
          onClose={() => setEditing(null)}
          onRemove={() => (setEditing(null), void r.deleteNote(projectId, editing.id))}
          onSave={(content, type, color) => (
            setEditing(null),
            void r.updateNote(projectId, editing.id, content, type, color)
          )}
        />
      )}
    </main>
  );
}
