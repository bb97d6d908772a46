// The list-and-detail frame of the story-bible pages: a searchable, grouped
// list on the left, the selected entity's form on the right, and the
// unsaved-changes guard over both selection and page navigation.
import { type ReactNode, useEffect, useMemo, useRef, useState } from "react";
import { openExternal } from "../platform";
import { Overlay } from "../shell/focus/Overlay";
import { useRefocusAfterDelete } from "../shell/focus/useRefocusAfterDelete";
import { setDirtyGuard, useNavigationStore } from "../shell/navigationStore";
import { useProjectStore } from "../store/projectStore";
import { EntityEntries } from "./EntityEntries";
import { type ListEntry, filterEntries, groupEntries } from "./entityList";
import "./world.css";

const DOCS_BASE = "https://tolvan.app/docs/";

export type EmptyState = { icon: string; description: string; slug: string };

/** What the frame uses of the page's editor (useEntityEditor). */
export type ListEditor = {
  selectedId: string | null;
  dirty: boolean;
  select: (id: string) => void;
  add: () => Promise<void>;
  remove: (id: string) => Promise<void>;
  /** Resolves true once the working copy is stored. */
  save: () => Promise<boolean>;
  discard: () => void;
};

type Props = {
  title: string;
  entries: ListEntry[];
  editor: ListEditor;
  addLabel: string;
  searchPlaceholder: string;
  emptyState?: EmptyState;
  groupOrder?: readonly string[];
  children: ReactNode;
};

type Button = [label: string, run: () => void];
/** What the writer asked for while the form held unsaved edits: another entry, or a new one. */
type Next = { select: string } | { add: true };
type Ask = { title: string; text: string; buttons: Button[] };

export function EntityListPage(props: Props) {
  const { title, entries, editor } = props;
  const { selectedId, dirty } = editor;
  const [search, setSearch] = useState("");
  const [remembered, setRemembered] = useState<Next | null>(null);
  const [deleting, setDeleting] = useState<ListEntry | null>(null);
  const pendingNav = useNavigationStore((s) => s.pendingNavTarget);
  const detail = useRef<HTMLElement>(null);
  const listSection = useRef<HTMLElement>(null);
  const dirtyNow = useRef(dirty);
  dirtyNow.current = dirty;

  useEffect(() => {
    setDirtyGuard(() => dirtyNow.current);
    return () => setDirtyGuard(null);
  }, []);

  useEffect(() => {
    if (detail.current) detail.current.scrollTop = 0;
  }, [selectedId]);

  // A navigation held while nothing is unsaved any more just goes ahead.
  useEffect(() => {
    if (pendingNav && !dirty) useNavigationStore.getState().forceSetPage(pendingNav);
  }, [pendingNav, dirty]);

  const latest = useRef(props);
  latest.current = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.key.toLowerCase() !== "s") return;
      e.preventDefault();
      if (dirtyNow.current) void latest.current.editor.save();
    };
    window.addEventListener("keydown", onKey);
    // The menu's Save takes the same keys first in some hosts: saving the
    // project then stores the page's edits before anything else.
    const project = useProjectStore.getState();
    project.registerBeforeSave(async () => {
      if (dirtyNow.current) await latest.current.editor.save();
    });
    return () => {
      window.removeEventListener("keydown", onKey);
      useProjectStore.getState().registerBeforeSave(null);
    };
  }, []);

  const shown = useMemo(() => filterEntries(entries, search), [entries, search]);
  const groups = useMemo(
    () => (props.groupOrder ? groupEntries(shown, props.groupOrder) : [{ group: "", entries: shown }]),
    [shown, props.groupOrder],
  );

  const refocusAfter = useRefocusAfterDelete(entries, listSection, ".entity-page__footer button");

  const select = (id: string) => {
    // Choosing the selected entry again is no switch: with edits it keeps them;
    // without, it is selected afresh (an entry just created then loses that mark).
    if (id === selectedId && dirty) return;
    if (dirty) setRemembered({ select: id });
    else editor.select(id);
  };
  // A new entry takes the form's place: edits not yet saved are asked about
  // first, as when another entry is chosen, rather than dropped.
  const add = () => {
    if (dirty) setRemembered({ add: true });
    else void editor.add();
  };

  const unsaved = remembered !== null || (pendingNav !== null && dirty);
  const goOn = () => {
    const target = useNavigationStore.getState().pendingNavTarget;
    if (target) useNavigationStore.getState().forceSetPage(target);
    else if (remembered && "add" in remembered) void editor.add();
    else if (remembered) editor.select(remembered.select);
    setRemembered(null);
  };
  const cancel = () => {
    setRemembered(null);
    useNavigationStore.getState().clearPendingNav();
  };

  let ask: (Ask & { onClose: () => void }) | null = null;
  if (unsaved) {
    ask = {
      title: "Unsaved Changes",
      text: "You have unsaved changes. Would you like to save them before leaving?",
      onClose: cancel,
      buttons: [
        [
          "Discard",
          () => {
            editor.discard();
            goOn();
          },
        ],
        ["Cancel", cancel],
        // A failed save keeps the page and its edits where they are.
        ["Save", () => void editor.save().then((ok) => (ok ? goOn() : cancel()))],
      ],
    };
  } else if (deleting) {
    const target = deleting;
    ask = {
      title: `Delete ${title.slice(0, -1).toLowerCase()}?`,
      text: `Are you sure you want to delete "${target.name || "Untitled"}"? This cannot be undone.`,
      onClose: () => setDeleting(null),
      buttons: [
        ["Cancel", () => setDeleting(null)],
        [
          "Delete",
          () => {
            setDeleting(null);
            refocusAfter(
              target.id,
              groups.flatMap((g) => g.entries),
            );
            void editor.remove(target.id);
          },
        ],
      ],
    };
  }

  const hasSelection = selectedId !== null && entries.some((e) => e.id === selectedId);

  return (
    <main className="entity-page" aria-label={title}>
      <section className="entity-page__list" ref={listSection}>
        <header className="entity-page__header">
          <h1>
            {title} <span className="entity-page__count">{entries.length}</span>
          </h1>
        </header>
        <input
          className="entity-page__search"
          type="search"
          placeholder={props.searchPlaceholder}
          aria-label={props.searchPlaceholder}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {shown.length === 0 ? (
          <div className="entity-page__entries">
            <p className="entity-page__none">
              {entries.length === 0 ? `No ${title.toLowerCase()} yet` : "No results"}
            </p>
          </div>
        ) : (
          <EntityEntries
            groups={groups}
            showTitles={!!props.groupOrder}
            selectedId={selectedId}
            onSelect={select}
            onDelete={setDeleting}
          />
        )}
        <footer className="entity-page__footer">
          <button type="button" className="button" onClick={add}>
            {`+ ${props.addLabel}`}
          </button>
        </footer>
      </section>
      <section className="entity-page__detail" ref={detail}>
        {hasSelection ? (
          props.children
        ) : props.emptyState ? (
          <div className="entity-page__empty">
            <span className={`entity-page__empty-icon ${props.emptyState.icon}`} aria-hidden="true" />
            <p>{props.emptyState.description}</p>
            <button
              type="button"
              className="link"
              onClick={() => void openExternal(DOCS_BASE + props.emptyState!.slug)}
            >
              Learn more in the docs →
            </button>
          </div>
        ) : (
          <p className="entity-page__empty">Select an entry to edit, or create a new one.</p>
        )}
      </section>
      {ask && <AskDialog ask={ask} />}
    </main>
  );
}

function AskDialog({ ask }: { ask: Ask & { onClose: () => void } }) {
  return (
    <Overlay onBackdrop={ask.onClose} onEscape={ask.onClose}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="entity-ask">
        <h2 id="entity-ask" className="dialog__title">
          {ask.title}
        </h2>
        <p className="dialog__text">{ask.text}</p>
        <div className="dialog__buttons">
          {ask.buttons.map(([label, run]) => (
            <button key={label} type="button" className="button" autoFocus={label === "Cancel"} onClick={run}>
              {label}
            </button>
          ))}
        </div>
      </div>
    </Overlay>
  );
}
