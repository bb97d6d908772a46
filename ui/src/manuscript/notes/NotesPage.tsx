// Book notes: a searchable list beside an editor for the selected note.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Overlay } from "../../shell/focus/Overlay";
import { useRefocusAfterDelete } from "../../shell/focus/useRefocusAfterDelete";
import { openExternal } from "../../platform";
import { setDirtyGuard, useNavigationStore } from "../../shell/navigationStore";
import { useProjectStore } from "../../store/projectStore";
import { useNotesStore } from "./notesStore";
import type { BookNote } from "./types";
import "./notes.css";
import { Icon } from "../../shell/Icon";
import { makeTypingAhead, takeTypedAhead } from "../../shell/typedAhead";

const SELECTED_KEY = "entity-selected-booknotes";
const DOCS_URL = "https://tolvan.app/docs/book-notes";

const storeSelection = (id: string | null) => {
  try {
    if (id) localStorage.setItem(SELECTED_KEY, id);
    else localStorage.removeItem(SELECTED_KEY);
  } catch {
    // Selection is kept for this visit only.
  }
};

type Ask = { title: string; text: string; buttons: [string, () => void][] } | null;

export function NotesPage() {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const { notes, loadNotes } = useNotesStore();
  const [selected, setSelected] = useState<string | null>(null);
  const [draft, setDraft] = useState<BookNote | null>(null);
  const [dirty, setDirty] = useState(false);
  const [focusTitle, setFocusTitle] = useState(false);
  const [query, setQuery] = useState("");
  const [ask, setAsk] = useState<Ask>(null);
  const titleRef = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLElement>(null);
  const refocusAfter = useRefocusAfterDelete(notes, list, "header button");
  const pendingNav = useNavigationStore((s) => s.pendingNavTarget);

  useEffect(() => {
    if (projectId) void loadNotes(projectId);
  }, [projectId]);

  useEffect(() => {
    if (selected || notes.length === 0) return;
    let stored: string | null = null;
    try {
      stored = localStorage.getItem(SELECTED_KEY);
    } catch {
      stored = null;
    }
    const note = notes.find((n) => n.id === stored);
    if (note) select(note);
    else if (stored) storeSelection(null);
  }, [notes]);

  useEffect(() => {
    setDirtyGuard(() => dirty);
    return () => setDirtyGuard(null);
  }, [dirty]);

  // Before the browser paints, so a letter typed meanwhile finds the field focused;
  // the given title is there to be typed over, and the letters typed while the
  // note was made are typed over it, the caret after them.
  useLayoutEffect(() => {
    const title = titleRef.current;
    if (!focusTitle || !title) return;
    title.focus();
    const typed = takeTypedAhead();
    if (typed) edit({ title: typed });
    else title.select();
    setFocusTitle(false);
  }, [focusTitle, draft]);

  const save = async () => {
    if (!projectId || !draft) return false;
    const ok = await useNotesStore.getState().updateNote(projectId, draft.id, draft);
    if (ok) setDirty(false);
    return ok;
  };

  function select(note: BookNote) {
    setSelected(note.id);
    setDraft({ ...note });
    setDirty(false);
    storeSelection(note.id);
  }

  const guard = (then: () => void) => {
    if (!dirty) return then();
    setAsk({
      title: "Unsaved Changes",
      text: "You have unsaved changes. Would you like to save them before leaving?",
      buttons: [
        ["Discard", () => (setDirty(false), then())],
        ["Cancel", () => undefined],
        ["Save", () => void save().then((ok) => ok && then())],
      ],
    });
  };

  // Leaving the page while the draft is dirty asks first.
  useEffect(() => {
    if (!pendingNav || !dirty) return;
    const target = pendingNav;
    guard(() => {
      setDirtyGuard(null);
      useNavigationStore.getState().forceSetPage(target);
    });
    useNavigationStore.getState().clearPendingNav();
  }, [pendingNav]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === "s" && dirty) {
        e.preventDefault();
        void save();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });

  // The menu's Save takes the keys first where it has them: saving the project
  // stores the open note before anything else.
  const unsavedNote = useRef<(() => Promise<boolean>) | null>(null);
  unsavedNote.current = dirty ? save : null;
  useEffect(() => {
    useProjectStore.getState().registerBeforeSave(async () => {
      await unsavedNote.current?.();
    });
    return () => useProjectStore.getState().registerBeforeSave(null);
  }, []);

  const edit = (patch: Partial<BookNote>) => {
    if (!draft) return;
    setDraft({ ...draft, ...patch });
    setDirty(true);
  };

  // Letters typed while the note is made are its title: the title field takes them.
  const add = () =>
    makeTypingAhead(async () => {
      if (!projectId) return false;
      const note = await useNotesStore.getState().addNote(projectId, "New Note");
      if (!note) return false;
      select(note);
      setFocusTitle(true);
      return true;
    });

  const remove = (note: BookNote) =>
    setAsk({
      title: "Delete book note?",
      text: `Are you sure you want to delete "${note.title || "Untitled"}"? This cannot be undone.`,
      buttons: [
        ["Cancel", () => undefined],
        [
          "Delete",
          () => {
            if (!projectId) return;
            refocusAfter(note.id, shown);
            void useNotesStore.getState().deleteNote(projectId, note.id);
            if (note.id === selected) {
              setSelected(null);
              setDraft(null);
              setDirty(false);
              storeSelection(null);
            }
          },
        ],
      ],
    });

  const shown = notes.filter((n) => n.title.toLowerCase().includes(query.toLowerCase()));

  return (
    <main className="notes-page" aria-label="Notes">
      <section className="notes-page__list" ref={list}>
        <header>
          <h1>
            Book Notes <span>{notes.length}</span>
          </h1>
          {/* A new note takes the editor's place: unsaved edits are asked about first. */}
          <button type="button" className="button" onClick={() => guard(() => void add())}>
            + New Note
          </button>
        </header>
        <input
          placeholder="Search notes..."
          aria-label="Search notes"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {notes.length === 0 ? (
          <p>No book notes yet</p>
        ) : shown.length === 0 ? (
          <p>No results</p>
        ) : (
          <ul>
            {shown.map((n) => (
              <li
                key={n.id}
                data-entry-id={n.id}
                className={
                  n.id === selected ? "notes-page__item notes-page__item--selected" : "notes-page__item"
                }
              >
                <button type="button" onClick={() => n.id !== selected && guard(() => select(n))}>
                  {n.title || "Untitled"}
                  {n.pinned && <span className="notes-page__badge">pinned</span>}
                </button>
                <button aria-label="Delete note" type="button" title="Delete" onClick={() => remove(n)}>
                  ✕
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section className="notes-page__detail">
        {!draft ? (
          <div className="notes-page__empty">
            <Icon name="note" size={32} />
            <p>
              Book notes are your scratchpad - rough ideas, brainstorms, research, and anything that doesn't
              fit the structured pages yet. When a note matures, promote it to a character, location, or world
              entry.
            </p>
            <button type="button" className="link" onClick={() => void openExternal(DOCS_URL)}>
              Learn more in the docs →
            </button>
          </div>
        ) : (
          <>
            <header className="notes-page__detail-header">
              <h2>{draft.title || "Untitled"}</h2>
              <button
                type="button"
                title={draft.pinned ? "Unpin note" : "Pin note"}
                aria-pressed={draft.pinned}
                onClick={() => edit({ pinned: !draft.pinned })}
              >
                <Icon name="pin" size={16} />
              </button>
              {dirty && (
                <button type="button" className="button button--primary" onClick={() => void save()}>
                  Save
                </button>
              )}
            </header>
            <label>
              Title
              <input
                ref={titleRef}
                placeholder="Note title"
                value={draft.title}
                onChange={(e) => edit({ title: e.target.value })}
              />
            </label>
            <label>
              Tags
              <input
                placeholder="e.g. brainstorm, plot, character-idea"
                value={draft.tags}
                onChange={(e) => edit({ tags: e.target.value })}
              />
            </label>
            <label>
              Content
              <textarea
                rows={20}
                placeholder="Rough ideas, brainstorming, questions, research notes..."
                value={draft.content}
                onChange={(e) => edit({ content: e.target.value })}
              />
            </label>
          </>
        )}
      </section>
      {ask && (
        <Overlay onBackdrop={() => setAsk(null)} onEscape={() => setAsk(null)}>
          <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="notes-ask">
            <h2 id="notes-ask" className="dialog__title">
              {ask.title}
            </h2>
            <p className="dialog__text">{ask.text}</p>
            <div className="dialog__buttons">
              {ask.buttons.map(([label, run]) => (
                <button
                  key={label}
                  type="button"
                  className="button"
                  autoFocus={label === "Cancel"}
                  onClick={() => (setAsk(null), run())}
                >
                  {label}
                </button>
              ))}
            </div>
          </div>
        </Overlay>
      )}
    </main>
  );
}
