import { useRef, useState } from "react";
import { isRenameKey, useFocusAfterEdit } from "../../shell/widgets/renameKeys";
import { useShallow } from "zustand/react/shallow";
import { useFocusStore } from "../../shell/focusStore";
import { useWorkspaceStore } from "../workspaceStore";
import { openItemMenu, projectId } from "./actions";
import { useWorkspacePage } from "./pageState";
import { bySortOrder } from "./rules";

export function pickBook(id: string): void {
  useWorkspacePage.getState().setActiveBook(id);
  useWorkspaceStore.getState().select({ type: "book", id });
  useFocusStore.getState().setFocus(id, null, null);
}

export function BookTabs({ activeBookId }: { activeBookId: string }) {
  const books = useWorkspaceStore(useShallow((s) => [...s.books].sort(bySortOrder)));
  const [renaming, setRenaming] = useState<string | null>(null);
  const renamed = useRef<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const focusTabAfter = useFocusAfterEdit(renaming !== null, () =>
    list.current?.querySelector<HTMLElement>(`[data-book-id="${renamed.current}"]`),
  );
  return (
    <div className="book-tabs">
      <div className="book-tabs__list" role="tablist" aria-label="Books" ref={list}>
        {books.map((book, i) => {
          const locked = book.status === "final" || book.status === "published";
          const commit = (value: string) => {
            setRenaming(null);
            const trimmed = value.trim();
            if (trimmed !== "" && trimmed !== book.name)
              void useWorkspaceStore
                .getState()
                .updateBook(
                  projectId(),
                  book.id,
                  trimmed,
                  book.status,
                  book.synopsis,
                  book.concept,
                  book.blurb,
                );
          };
          return renaming === book.id ? (
            <input
              key={book.id}
              className="input input--inline book-tabs__input"
              defaultValue={book.name}
              aria-label="Book name"
              autoFocus
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === "Enter" || e.key === "Escape") {
                  renamed.current = book.id;
                  focusTabAfter();
                }
                if (e.key === "Enter") commit(e.currentTarget.value);
                if (e.key === "Escape") setRenaming(null);
              }}
              onBlur={(e) => renaming && commit(e.currentTarget.value)}
            />
          ) : (
            <button
              key={book.id}
              type="button"
              role="tab"
              aria-selected={book.id === activeBookId}
              className="book-tabs__tab"
              data-book-id={book.id}
              onClick={() => pickBook(book.id)}
              onContextMenu={(e) => {
                e.preventDefault();
                openItemMenu(e, { type: "book", id: book.id }, "board");
              }}
              onDoubleClick={() => !locked && setRenaming(book.id)}
              onKeyDown={(e) => {
                // Enter on a tab picks the book, as a click does.
                if (!isRenameKey(e.key, { enter: false }) || locked) return;
                e.preventDefault();
                setRenaming(book.id);
              }}
            >
              B{i + 1} {book.name}
            </button>
          );
        })}
      </div>
      <button
        type="button"
        className="book-tabs__add"
        title="Add new book"
        aria-label="Add book"
        onClick={() => void useWorkspaceStore.getState().addBook(projectId())}
      >
        +
      </button>
    </div>
  );
}
