import { useState } from "react";
import { useNavigationStore } from "../../shell/navigationStore";
import { useProjectStore } from "../../store/projectStore";
import { useCanonNames } from "../workspace/canonNames";
import { StatusBar } from "../workspace/StatusBar";
import {
  bySortOrder,
  isFrontMatter,
  isLockedStatus,
  pageEstimate,
  STATUS,
  STATUS_ORDER,
} from "../workspace/rules";
import { useWorkspaceStore } from "../workspaceStore";
import { attentionList, parseTarget, structureLine, targetProgress } from "./overviewRules";
import { TipsCard } from "./TipsCard";
import { countOf, pagesOf } from "../../shell/plural";
import { Icon } from "../../shell/Icon";

function ProjectName() {
  const project = useProjectStore((s) => s.activeProject);
  const [editing, setEditing] = useState(false);
  const name = project?.name || "Untitled Project";
  const commit = (value: string) => {
    setEditing(false);
    const trimmed = value.trim();
    if (trimmed !== "" && trimmed !== project?.name) void useProjectStore.getState().renameProject(trimmed);
  };
  return editing ? (
    <input
      className="input"
      placeholder="Project name"
      defaultValue={project?.name ?? ""}
      autoFocus
      onFocus={(e) => e.currentTarget.select()}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit(e.currentTarget.value);
        if (e.key === "Escape") setEditing(false);
      }}
      onBlur={(e) => editing && commit(e.currentTarget.value)}
    />
  ) : (
    <button
      type="button"
      className="link-button sidebar__project-name"
      title="Click to rename project"
      onClick={() => setEditing(true)}
    >
      {name} ✎
    </button>
  );
}

function WordCount({ projectId, words }: { projectId: string; words: number }) {
  const key = `wc-target-${projectId}`;
  const [target, setTarget] = useState(() => parseTarget(localStorage.getItem(key) ?? ""));
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const save = () => {
    const value = parseTarget(text);
    if (value) {
      localStorage.setItem(key, String(value));
      setTarget(value);
    }
    setEditing(false);
  };
  const progress = target ? targetProgress(words, target) : null;
  return (
    <div className="sidebar__section">
      <h3 className="sidebar__heading">Word Count</h3>
      <p className="sidebar__big">
        {words.toLocaleString()} {words > 0 && <span className="muted">{pagesOf(words)}</span>}
      </p>
      {progress && !editing && (
        <>
          <div className="progress">
            <span style={{ width: `${progress.percent}%` }} />
          </div>
          <span className="muted">{progress.label}</span>
        </>
      )}
      {editing ? (
        <div className="row">
          <input
            className="input"
            type="number"
            placeholder="e.g. 80,000"
            value={text}
            autoFocus
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") save();
              if (e.key === "Escape") setEditing(false);
            }}
          />
          <button type="button" className="icon-button" title="Save" aria-label="Save" onClick={save}>
            ✓
          </button>
          <button
            type="button"
            className="icon-button"
            title="Cancel"
            aria-label="Cancel"
            onClick={() => setEditing(false)}
          >
            ×
          </button>
          {target && (
            <button
              type="button"
              className="icon-button"
              title="Remove target"
              aria-label="Remove target"
              onClick={() => {
                localStorage.removeItem(key);
                setTarget(null);
                setEditing(false);
              }}
            >
              <Icon name="trash" size={15} />
            </button>
          )}
        </div>
      ) : (
        <button
          type="button"
          className="link-button"
          onClick={() => {
            setText(target ? String(target) : "");
            setEditing(true);
          }}
        >
          {target ? "Edit target" : "Add target"}
        </button>
      )}
    </div>
  );
}

export function ProjectOverview({ onOpenSelection }: { onOpenSelection: () => void }) {
  const project = useProjectStore((s) => s.activeProject);
  const books = useWorkspaceStore((s) => s.books);
  const chapters = useWorkspaceStore((s) => s.chapters);
  const scenes = useWorkspaceStore((s) => s.scenes);
  const canon = useCanonNames();
  const [closedBooks, setClosedBooks] = useState<Set<string>>(new Set());
  if (!project) return null;
  const words = scenes.reduce((n, s) => n + s.word_count, 0);
  const regular = new Set(chapters.filter((c) => !isFrontMatter(c)).map((c) => c.id));
  const regularScenes = scenes.filter((s) => regular.has(s.chapter_id));
  const counts = new Map<string, number>();
  for (const s of regularScenes) counts.set(s.status, (counts.get(s.status) ?? 0) + 1);
  const unresolved = canon.items.filter((i) => i.requires_resolution && !i.resolved_in_scene_id).length;
  const attention = attentionList(chapters, scenes, unresolved);

  return (
    <div className="sidebar__overview">
      <div className="sidebar__section">
        <h3 className="sidebar__heading">Project Name</h3>
        <ProjectName />
      </div>
      <WordCount projectId={project.project_id} words={words} />
      <div className="sidebar__section">
        <h3 className="sidebar__heading">Structure</h3>
        <p>{structureLine(books.length, chapters, scenes, canon.timelines.length, canon.events.length)}</p>
      </div>
      <div className="sidebar__section">
        <h3 className="sidebar__heading">Scene Status</h3>
        <StatusBar scenes={regularScenes} />
        <div className="row row--wrap">
          {STATUS_ORDER.filter((st) => counts.has(st)).map((st) => (
            <span key={st} className="chip">
              <span className="status-dot" style={{ background: `var(${STATUS[st]!.variable})` }} />{" "}
              {counts.get(st)} {STATUS[st]!.label}
            </span>
          ))}
        </div>
      </div>
      {books.length > 0 && (
        <div className="sidebar__section">
          <h3 className="sidebar__heading">Per Book</h3>
          {[...books].sort(bySortOrder).map((book) => {
            const bookChapters = chapters.filter((c) => c.book_id === book.id && !isFrontMatter(c));
            const ids = new Set(bookChapters.map((c) => c.id));
            const bookScenes = scenes.filter((s) => ids.has(s.chapter_id));
            const bookWords = bookScenes.reduce((n, s) => n + s.word_count, 0);
            const open = !closedBooks.has(book.id);
            const tone =
              book.status === "draft" ? "info" : book.status === "published" ? "success" : "warning";
            return (
              <div key={book.id} className="book-card">
                <button
                  type="button"
                  className="book-card__header"
                  onClick={() => {
                    const next = new Set(closedBooks);
                    if (open) next.add(book.id);
                    else next.delete(book.id);
                    setClosedBooks(next);
                  }}
                >
                  {open ? "▾" : "▸"} {book.name} <span className={`badge badge--${tone}`}>{book.status}</span>
                  {isLockedStatus(book.status) && <Icon name="lock" size={13} />}
                </button>
                {open && (
                  <div className="book-card__body">
                    <span className="muted">
                      {countOf(bookWords, "word")} ({pageEstimate(bookWords)} pg) · {bookChapters.length} ch ·{" "}
                      {countOf(bookScenes.length, "scene")}
                    </span>
                    <StatusBar scenes={bookScenes} />
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
      <TipsCard projectId={project.project_id} />
      {attention.length > 0 && (
        <div className="sidebar__section">
          <h3 className="sidebar__heading">Needs Attention</h3>
          {attention.map((a) => (
            <button
              key={a.key}
              type="button"
              className="attention"
              onClick={() => {
                if (a.kind === "items") return useNavigationStore.getState().setPage("items");
                useWorkspaceStore.getState().select({ type: a.kind, id: a.firstId });
                onOpenSelection();
              }}
            >
              ⚠ {a.text}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
