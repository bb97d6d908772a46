// Inspectors of the selected book, chapter, scene or scenes.
import { useEffect, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { useNavigationStore } from "../../shell/navigationStore";
import { setEditorTarget } from "../editorTarget";
import type { Book, Chapter, Scene } from "../types";
import { sceneFields, useWorkspaceStore } from "../workspaceStore";
import { openInEditor, projectId } from "../workspace/actions";
import { useCanonNames } from "../workspace/canonNames";
import { Modal } from "../workspace/Modal";
import {
  isFrontMatter,
  isLockedStatus,
  PAGE_TYPES,
  pageEstimate,
  parseList,
  SCENE_TYPES,
  statusLabel,
} from "../workspace/rules";
import { TypeIcon } from "../workspace/TypeIcon";
import { CoverControl } from "./CoverControl";
import { useSummaryRun } from "./summaryRegistry";
import { BookWriteWithAi, WriteWithAi } from "./WriteWithAi";

const BOOK_STATUSES: [string, string][] = [
  ["outline", "Outline"],
  ["draft", "Draft"],
  ["revision", "Revision"],
  ["final", "Final"],
  ["published", "Published"],
];

function Details({ rows }: { rows: [string, string | number][] }) {
  return (
    <dl className="details">
      {rows.map(([k, v]) => (
        <div key={k} className="details__row">
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

export function BookInspector({ book, baseDir }: { book: Book; baseDir: string }) {
  const run = useSummaryRun(book.id);
  const chapters = useWorkspaceStore(useShallow((s) => s.chapters.filter((c) => c.book_id === book.id)));
  const scenes = useWorkspaceStore((s) => s.scenes);
  const [fields, setFields] = useState(book);
  const [changed, setChanged] = useState(false);
  const [asking, setAsking] = useState<string | null>(null);
  useEffect(() => {
    if (!run.loading && !changed) setFields(book);
  }, [book, run.loading]);
  useEffect(() => setChanged(false), [book.id]);
  const locked = isLockedStatus(book.status);
  const ids = new Set(chapters.map((c) => c.id));
  const bookScenes = scenes.filter((s) => ids.has(s.chapter_id));
  const words = bookScenes.reduce((n, s) => n + s.word_count, 0);
  const edit = (patch: Partial<Book>) => {
    setFields({ ...fields, ...patch });
    setChanged(true);
  };
  const chooseStatus = (status: string) => {
    if (isLockedStatus(status) !== isLockedStatus(fields.status)) setAsking(status);
    else edit({ status });
  };
  const disabled = locked || run.loading;
  const label = (s: string) => BOOK_STATUSES.find(([v]) => v === s)?.[1] ?? s;
  const open = (page: string) => {
    setEditorTarget({ type: "book", id: book.id });
    useNavigationStore.getState().setPage(page);
  };
  return (
    <div className="inspector" aria-label="Book inspector">
      <header className="inspector__header">
        <h2>{book.name}</h2>
        {locked && <span title="Book is locked">🔒</span>}
        {changed && !run.loading && (
          <button
            type="button"
            className="button button--primary button--small"
            onClick={() => {
              setChanged(false);
              void useWorkspaceStore
                .getState()
                .updateBook(
                  projectId(),
                  book.id,
                  fields.name,
                  fields.status,
                  fields.synopsis,
                  fields.concept,
                  fields.blurb,
                );
            }}
          >
            Save
          </button>
        )}
      </header>
      {locked && <p className="banner">This book is locked ({book.status}). Change the status to edit.</p>}
      {run.loading && (
        <p className="banner">
          <span className="spinner" /> Summarising —{" "}
          {run.cancelled ? "Cancelling…" : run.progress || "please wait…"}
        </p>
      )}
      <Details
        rows={[
          ["Chapters", chapters.length],
          ["Scenes", bookScenes.length],
          ["Words", words.toLocaleString()],
          ["Est. Pages", pageEstimate(words)],
        ]}
      />
      <label className="field">
        <span className="field__label">Title</span>
        <input
          className="input"
          value={fields.name}
          disabled={disabled}
          onChange={(e) => edit({ name: e.target.value })}
        />
      </label>
      <label className="field">
        <span className="field__label">Status</span>
        <select
          className="input"
          value={fields.status}
          disabled={run.loading}
          onChange={(e) => chooseStatus(e.target.value)}
        >
          {BOOK_STATUSES.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field__label">Synopsis / Arc</span>
        <textarea
          className="input"
          rows={6}
          placeholder="Book summary, story arc..."
          value={fields.synopsis}
          disabled={disabled}
          onChange={(e) => edit({ synopsis: e.target.value })}
        />
      </label>
      {!locked && bookScenes.some((s) => s.word_count > 0) && <BookWriteWithAi bookId={book.id} />}
      <label className="field">
        <span className="field__label">Concept</span>
        <textarea
          className="input"
          placeholder="Core concept, themes, elevator pitch..."
          value={fields.concept}
          disabled={disabled}
          onChange={(e) => edit({ concept: e.target.value })}
        />
      </label>
      <label className="field">
        <span className="field__label">Blurb</span>
        <textarea
          className="input"
          placeholder="Back-of-the-book teaser, marketing copy..."
          value={fields.blurb}
          disabled={disabled}
          onChange={(e) => edit({ blurb: e.target.value })}
        />
      </label>
      <div className="field">
        <span className="field__label">Cover Image</span>
        <CoverControl bookId={book.id} cover={book.cover_image} baseDir={baseDir} disabled={disabled} />
      </div>
      <footer className="row">
        <button type="button" className="button" onClick={() => open("reader")}>
          Read
        </button>
        <button type="button" className="button" onClick={() => open("editor")}>
          Edit
        </button>
      </footer>
      {asking && (
        <Modal
          label={isLockedStatus(asking) ? "Lock this book?" : "Unlock this book?"}
          title={isLockedStatus(asking) ? "Lock this book?" : "Unlock this book?"}
          onCancel={() => setAsking(null)}
        >
          <p className="dialog__text">
            {isLockedStatus(asking)
              ? `Setting the status to ${label(asking)} will lock this book. All content and structure will become read-only until the status is changed back.`
              : `Changing the status to ${label(asking)} will unlock this book for editing.`}
          </p>
          <div className="dialog__buttons">
            <button type="button" className="button" onClick={() => setAsking(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="button button--primary"
              onClick={() => {
                edit({ status: asking });
                setAsking(null);
              }}
            >
              {isLockedStatus(asking) ? "Lock book" : "Unlock book"}
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}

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
        {locked && <span title="Book is locked">🔒</span>}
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

function clearStale(id: string) {
  void useWorkspaceStore.getState().setSynopsisStale(projectId(), id, false);
}

export function SceneInspector({ scene }: { scene: Scene }) {
  const chapter = useWorkspaceStore((s) => s.chapters.find((c) => c.id === scene.chapter_id));
  const locked = useWorkspaceStore((s) => (chapter ? s.isBookLockedById(chapter.book_id) : false));
  const viewMode = useWorkspaceStore((s) => s.viewMode);
  const canon = useCanonNames();
  const [fields, setFields] = useState(sceneFields(scene));
  const [changed, setChanged] = useState(false);
  const [tagText, setTagText] = useState("");
  useEffect(() => {
    setFields(sceneFields(scene));
    setChanged(false);
  }, [scene]);
  const frontMatter = chapter ? isFrontMatter(chapter) : false;
  const types = frontMatter ? PAGE_TYPES : SCENE_TYPES;
  const edit = (patch: Partial<ReturnType<typeof sceneFields>>) => {
    setFields({ ...fields, ...patch });
    setChanged(true);
  };
  const tags = parseList(fields.tags);
  const addTag = () => {
    const t = tagText.trim();
    if (t && !tags.includes(t)) edit({ tags: JSON.stringify([...tags, t]) });
    setTagText("");
  };
  const label = statusLabel(scene.status);
  const next = scene.status === "clean" ? "draft" : "clean";
  return (
    <div className="inspector" aria-label="Scene inspector">
      <header className="inspector__header">
        <h2>Scene</h2>
        {locked && <span title="Book is locked">🔒</span>}
        {changed && !locked && (
          <button
            type="button"
            className="button button--primary button--small"
            onClick={() => {
              setChanged(false);
              void useWorkspaceStore.getState().updateScene(projectId(), scene.id, fields);
            }}
          >
            Save
          </button>
        )}
      </header>
      <Details
        rows={[
          ["Words", scene.word_count.toLocaleString()],
          ["Est. Pages", pageEstimate(scene.word_count)],
        ]}
      />
      <button
        type="button"
        className="badge"
        title={
          locked
            ? "Book is locked"
            : scene.status === "clean"
              ? `${label} — click to set to Draft`
              : `${label} — click to mark Reviewed`
        }
        onClick={() =>
          !locked && void useWorkspaceStore.getState().updateSceneStatus(projectId(), scene.id, next)
        }
      >
        {label}
      </button>
      <div className="field">
        <span className="field__label">{frontMatter ? "Page Type" : "Scene Type"}</span>
        <div className="type-grid">
          {types.map((t) => (
            <button
              key={t.value}
              type="button"
              className="chip"
              aria-pressed={fields.scene_type === t.value}
              disabled={locked}
              onClick={() => edit({ scene_type: t.value })}
            >
              <TypeIcon name={t.icon} /> {t.label}
            </button>
          ))}
        </div>
      </div>
      {!frontMatter && (
        <>
          <label className="field">
            <span className="field__label">Summary</span>
            {viewMode === "board" && locked ? (
              <span className="muted">Book is locked</span>
            ) : (
              <textarea
                className="input"
                rows={6}
                placeholder="What happens in this scene..."
                value={fields.synopsis}
                disabled={locked}
                onChange={(e) => edit({ synopsis: e.target.value })}
              />
            )}
          </label>
          {scene.synopsis_stale && (
            <p className="banner">
              Prose edited. Is summary up to date?{" "}
              <button
                type="button"
                className="icon-button"
                title="Dismiss"
                aria-label="Dismiss"
                onClick={() => clearStale(scene.id)}
              >
                ×
              </button>
            </p>
          )}
          {!locked && scene.word_count > 0 && (
            <WriteWithAi
              type="scene"
              id={scene.id}
              onText={async (text) => {
                edit({ synopsis: text });
                await useWorkspaceStore
                  .getState()
                  .updateScene(projectId(), scene.id, { ...sceneFields(scene), synopsis: text });
                setChanged(false);
              }}
            />
          )}
          <div className="field">
            <span className="field__label">Tags</span>
            <div className="row row--wrap">
              {tags.map((t) => (
                <span key={t} className="tag">
                  {t}{" "}
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={`Remove ${t}`}
                    disabled={locked}
                    onClick={() => edit({ tags: JSON.stringify(tags.filter((x) => x !== t)) })}
                  >
                    ×
                  </button>
                </span>
              ))}
              <input
                className="input"
                placeholder="Add tag..."
                value={tagText}
                disabled={locked}
                onChange={(e) => setTagText(e.target.value)}
                onBlur={addTag}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === ",") {
                    e.preventDefault();
                    addTag();
                  } else if (e.key === "Backspace" && tagText === "" && tags.length > 0)
                    edit({ tags: JSON.stringify(tags.slice(0, -1)) });
                }}
              />
            </div>
          </div>
          <EntityPicker
            label="POV Character"
            value={fields.pov_character_id}
            options={canon.characters}
            disabled={locked}
            onChange={(id) => edit({ pov_character_id: id })}
          />
          <EntityPicker
            label="Location"
            value={fields.location_id}
            options={canon.locations}
            disabled={locked}
            onChange={(id) => edit({ location_id: id })}
          />
          <EntityPicker
            label="Event"
            value={fields.event_id}
            options={canon.events}
            disabled={locked}
            onChange={(id) => edit({ event_id: id })}
          />
          {fields.event_id && (
            <label className="field">
              <span className="field__label">Position</span>
              <select
                className="input"
                value={fields.event_position}
                disabled={locked}
                onChange={(e) => edit({ event_position: e.target.value })}
              >
                <option value="before">Before</option>
                <option value="during">During</option>
                <option value="after">After</option>
              </select>
            </label>
          )}
        </>
      )}
      <footer className="row">
        <button
          type="button"
          className="button"
          onClick={() => openInEditor({ type: "scene", id: scene.id })}
        >
          Open in Editor
        </button>
      </footer>
    </div>
  );
}

export function MultiSceneInspector({ scenes }: { scenes: Scene[] }) {
  const chapters = useWorkspaceStore((s) => s.chapters);
  const first = scenes[0]!;
  const locked = useWorkspaceStore((s) => s.bookForScene(first.id)?.status ?? "");
  const words = scenes.reduce((n, s) => n + s.word_count, 0);
  const allPages = scenes.every((s) => {
    const c = chapters.find((x) => x.id === s.chapter_id);
    return c ? isFrontMatter(c) : false;
  });
  const shared = scenes.every((s) => s.scene_type === first.scene_type) ? first.scene_type : null;
  const pid = projectId();
  const ids = scenes.map((s) => s.id);
  const setStatus = (status: string) => void useWorkspaceStore.getState().updateScenesStatus(pid, ids, status);
  const setType = (sceneType: string) => void useWorkspaceStore.getState().updateScenesType(pid, ids, sceneType);
  return (
    <div className="inspector" aria-label="Scenes inspector">
      <header className="inspector__header">
        <h2>{scenes.length} Scenes Selected</h2>
      </header>
      <Details
        rows={[
          ["Selected", scenes.length],
          ["Total Words", words.toLocaleString()],
          ["Est. Pages", pageEstimate(words)],
        ]}
      />
      {!isLockedStatus(locked) && (
        <>
          <div className="field">
            <span className="field__label">Batch Set Status</span>
            <div className="row">
              <button type="button" className="button button--small" onClick={() => setStatus("draft")}>
                Set all draft
              </button>
              <button type="button" className="button button--small" onClick={() => setStatus("clean")}>
                Set all clean
              </button>
            </div>
          </div>
          <div className="field">
            <span className="field__label">
              Batch Set Scene Type{allPages ? " (Book Pages)" : ""}
              {shared === null ? " (mixed)" : ""}
            </span>
            <div className="type-grid">
              {(allPages ? PAGE_TYPES : SCENE_TYPES).map((t) => (
                <button
                  key={t.value}
                  type="button"
                  className="chip"
                  aria-pressed={shared === t.value}
                  onClick={() => setType(t.value)}
                >
                  <TypeIcon name={t.icon} /> {t.label}
                </button>
              ))}
            </div>
          </div>
        </>
      )}
    </div>
  );
}

/** A select of named entities with a "None" choice; the empty choice reads as null. */
function EntityPicker(props: {
  label: string;
  value: string | null;
  options: { id: string; name: string }[];
  disabled: boolean;
  onChange: (id: string | null) => void;
}) {
  return (
    <label className="field">
      <span className="field__label">{props.label}</span>
      <select
        className="input"
        value={props.value ?? ""}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value || null)}
      >
        <option value="">None</option>
        {props.options.map((o) => (
          <option key={o.id} value={o.id}>
            {o.name}
          </option>
        ))}
      </select>
    </label>
  );
}
