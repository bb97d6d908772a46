// The version history of one scene: its snapshots by day, a preview or a word
// comparison with the current text, and restoring a snapshot.
import { useEffect, useMemo, useState } from "react";
import { Overlay } from "../../shell/focus/Overlay";
import { commands } from "../../shell/commands";
import { useNavigationStore } from "../../shell/navigationStore";
import { sanitizeHtml } from "../../shell/sanitizeHtml";
import { EditorBreadcrumb } from "../../manuscript/editor/EditorBreadcrumb";
import { isChapterLoaded, useEditorStore } from "../../manuscript/editor/editorStore";
import { useWorkspaceStore } from "../../manuscript/workspaceStore";
import { useProjectStore } from "../projectStore";
import type { CommitInfo } from "../types";
import { entryKind, formatSize, groupByDay, relativeTime } from "./historyFormat";
import { plainTextOf, wordDiff } from "./wordDiff";
import "./history.css";

type Entry = { oid: string; message: string; timestamp: number };

const seconds = (t: number | string) =>
  typeof t === "number" ? t : Number.isNaN(Number(t)) ? Date.parse(t) / 1000 : Number(t);
const toEntry = (c: CommitInfo): Entry => ({ ...c, timestamp: seconds(c.timestamp) });

const FAILED_SNAPSHOT = "<p><em>Could not load this snapshot.</em></p>";

export function HistoryPage() {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const editor = useEditorStore();
  const books = useWorkspaceStore((s) => s.books);
  const [sceneId, setSceneId] = useState<string | null>(null);
  const [entries, setEntries] = useState<Entry[]>([]);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [content, setContent] = useState("");
  const [previewLoading, setPreviewLoading] = useState(false);
  const [compare, setCompare] = useState(false);
  const [dialog, setDialog] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [size, setSize] = useState<number | null>(null);

  useEffect(() => {
    if (projectId && !editor.bookId && !editor.isLoading)
      void useEditorStore.getState().openDefault(projectId);
    if (projectId) commands.getGitRepoSize(projectId).then(setSize, () => setSize(null));
  }, [projectId]);

  const sorted = useMemo(() => {
    const order = new Map(editor.chapters.map((c, i) => [c.id, i]));
    return [...editor.scenes].sort(
      (a, b) => order.get(a.chapter_id)! - order.get(b.chapter_id)! || a.sort_order - b.sort_order,
    );
  }, [editor.scenes, editor.chapters]);
  const scene =
    editor.scenes.find((s) => s.id === sceneId) ??
    editor.scenes.find((s) => s.id === editor.activeSceneId) ??
    sorted[0] ??
    null;
  const path = scene?.manuscript_path ?? "";

  // The editor reads a chapter's texts only when needed; the comparison needs this scene's.
  const chapterId = scene?.chapter_id ?? null;
  const chapterLoaded = isChapterLoaded(editor, chapterId);
  useEffect(() => {
    if (projectId && chapterId && !chapterLoaded && !editor.isLoading)
      void useEditorStore.getState().loadChapter(projectId, chapterId);
  }, [projectId, chapterId, chapterLoaded, editor.isLoading]);

  useEffect(() => {
    setSelected(null);
    setContent("");
    if (!projectId || !path) {
      setEntries([]);
      return;
    }
    setLoading(true);
    commands.getSceneHistory(projectId, path, 100).then(
      (list) => {
        setEntries(list.map(toEntry));
        setLoading(false);
      },
      () => setLoading(false),
    );
  }, [projectId, path]);

  if (!editor.bookId || editor.isLoading)
    return (
      <main className="history" aria-label="Version History">
        <h1>Version History</h1>
        <p>Loading…</p>
      </main>
    );

  const siblings = scene
    ? editor.scenes
        .filter((s) => s.chapter_id === scene.chapter_id)
        .sort((a, b) => a.sort_order - b.sort_order)
    : [];
  const label = scene && siblings.indexOf(scene) >= 0 ? `Scene ${siblings.indexOf(scene) + 1}` : "Scene";
  const entry = entries.find((e) => e.oid === selected) ?? null;
  const current = editor.sceneContents.find((c) => c.sceneId === scene?.id)?.content ?? "";

  const choose = async (oid: string) => {
    if (!projectId || oid === selected) return;
    setSelected(oid);
    setCompare(false);
    setPreviewLoading(true);
    try {
      setContent(await commands.getFileAtCommit(projectId, path, oid));
    } catch {
      setContent(FAILED_SNAPSHOT);
    }
    setPreviewLoading(false);
  };

  const pick = (id: string) => {
    setSceneId(id);
    setSelected(null);
    setContent("");
    setCompare(false);
  };

  const restore = async () => {
    if (!projectId || !selected || !scene) return;
    setRestoring(true);
    if (await useEditorStore.getState().restoreSceneFromCommit(projectId, scene.id, path, selected)) {
      setDialog(false);
      useNavigationStore.getState().setPage("editor");
    }
    setRestoring(false);
  };

  const pieces = compare ? wordDiff(plainTextOf(content), plainTextOf(current)) : [];
  const identical = pieces.every((p) => p.kind === "equal");

  return (
    <main className="history" aria-label="Version History">
      <header className="history__header">
        <button
          aria-label="Back to the editor"
          type="button"
          className="button"
          onClick={() => useNavigationStore.getState().setPage("editor")}
        >
          ‹
        </button>
        <EditorBreadcrumb
          books={[...books].sort((a, b) => a.sort_order - b.sort_order)}
          book={editor.book}
          chapters={editor.chapters}
          chapterId={scene?.chapter_id ?? null}
          scenes={editor.scenes}
          sceneId={scene?.id ?? null}
          onBook={(id) =>
            projectId &&
            void useEditorStore
              .getState()
              .openBook(projectId, id)
              .then(() => setSceneId(null))
          }
          onChapter={(id) => {
            const first = editor.scenes
              .filter((s) => s.chapter_id === id)
              .sort((a, b) => a.sort_order - b.sort_order)[0];
            if (first) pick(first.id);
          }}
          onScene={pick}
        />
        <h1 className="history__title">Version History</h1>
      </header>
      <div className="history__body">
        <section className="history__list" aria-label="Snapshots">
          <h2>
            Snapshots <span>{entries.length}</span>
          </h2>
          {loading ? (
            <p>Loading history…</p>
          ) : entries.length === 0 ? (
            <>
              <p>No snapshots yet.</p>
              <p>Snapshots are created automatically as you write, or manually from the File menu.</p>
            </>
          ) : (
            groupByDay(entries).map((g, i) => (
              <div key={i} className="history__day">
                <h3>{g.day}</h3>
                {g.entries.map((e) => {
                  const kind = entryKind(e.message);
                  const time = new Date(e.timestamp * 1000);
                  return (
                    <button
                      key={e.oid}
                      type="button"
                      className={
                        "history__entry" +
                        (kind.named ? " history__entry--named" : "") +
                        (e.oid === selected ? " history__entry--selected" : "")
                      }
                      aria-pressed={e.oid === selected}
                      onClick={() => void choose(e.oid)}
                    >
                      <span aria-hidden="true">{kind.icon}</span> {e.message}
                      <small>
                        {time.getHours()}:{String(time.getMinutes()).padStart(2, "0")} ·{" "}
                        {relativeTime(e.timestamp)}
                      </small>
                    </button>
                  );
                })}
              </div>
            ))
          )}
          {size !== null && <footer>History size: {formatSize(size)}</footer>}
        </section>
        <section className="history__preview" aria-label="Preview">
          {!selected ? (
            <p>Select a snapshot from the timeline to preview it.</p>
          ) : (
            <>
              <div className="history__tabs" role="tablist">
                <button type="button" role="tab" aria-selected={!compare} onClick={() => setCompare(false)}>
                  Preview
                </button>
                <button type="button" role="tab" aria-selected={compare} onClick={() => setCompare(true)}>
                  Compare with current
                </button>
                <button type="button" className="button button--primary" onClick={() => setDialog(true)}>
                  Restore this version
                </button>
              </div>
              {previewLoading ? (
                <p>Loading…</p>
              ) : !compare ? (
                <div className="history__text" dangerouslySetInnerHTML={{ __html: sanitizeHtml(content) }} />
              ) : identical ? (
                <p>This snapshot is identical to the current version.</p>
              ) : (
                <div className="history__text history__diff">
                  <p className="history__legend">
                    <del>Removed</del> <ins>Added</ins>
                  </p>
                  {pieces.map((p, i) => {
                    const text = p.text
                      .split("\n")
                      .flatMap((line, j) => (j === 0 ? [line] : [<br key={j} />, line]));
                    return p.kind === "added" ? (
                      <ins key={i}>{text}</ins>
                    ) : p.kind === "removed" ? (
                      <del key={i}>{text}</del>
                    ) : (
                      <span key={i}>{text}</span>
                    );
                  })}
                </div>
              )}
            </>
          )}
        </section>
      </div>
      {dialog && entry && (
        <Overlay
          onBackdrop={() => !restoring && setDialog(false)}
          onEscape={() => !restoring && setDialog(false)}
        >
          <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="restore-title">
            <h2 id="restore-title" className="dialog__title">
              Restore this version?
            </h2>
            <p className="dialog__text">
              This will replace the current content of <strong>{label}</strong> with the snapshot from{" "}
              <strong>{relativeTime(entry.timestamp)}</strong>. A snapshot of the current version will be
              saved automatically before restoring.
            </p>
            <div className="dialog__buttons">
              <button type="button" className="button" disabled={restoring} onClick={() => setDialog(false)}>
                Cancel
              </button>
              <button
                type="button"
                className="button button--primary"
                disabled={restoring}
                onClick={() => void restore()}
              >
                {restoring ? "Restoring…" : "Restore"}
              </button>
            </div>
          </div>
        </Overlay>
      )}
    </main>
  );
}
