// The find bar over the document. Searches ignore case.
import type { Editor } from "@tiptap/core";
import { useEffect, useReducer, useRef, type KeyboardEvent, type RefObject } from "react";

type Props = {
  editor: Editor;
  initialTerm?: string;
  onClose: () => void;
  inputRef?: RefObject<HTMLInputElement | null>;
};

export function FindReplaceBar({ editor, initialTerm, onClose, inputRef }: Props) {
  const ownRef = useRef<HTMLInputElement>(null);
  const findRef = inputRef ?? ownRef;
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  const storage = editor.storage.searchReplace;

  useEffect(() => {
    editor.on("transaction", refresh);
    return () => {
      editor.off("transaction", refresh);
    };
  }, [editor]);

  useEffect(() => {
    findRef.current?.focus();
    findRef.current?.select();
    if (!initialTerm) return;
    editor.commands.setSearchTerm(initialTerm);
    let tries = 0;
    const step = () => {
      if (editor.storage.searchReplace.results.length > 0) {
        editor.commands.nextSearchResult();
        findRef.current?.focus();
      } else if (tries++ < 20) setTimeout(step, 50);
    };
    step();
  }, [editor, initialTerm, findRef]);

  const close = () => {
    editor.commands.clearSearch();
    onClose();
  };

  const onKey = (e: KeyboardEvent) => {
    const mod = e.metaKey || e.ctrlKey;
    if (e.key === "Enter" || (mod && e.key.toLowerCase() === "g")) {
      e.preventDefault();
      if (e.shiftKey) editor.commands.prevSearchResult();
      else editor.commands.nextSearchResult();
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
  };

  const count = storage.results.length;
  const none = count === 0;
  return (
    <div className="find-bar" role="search">
      <input
        ref={findRef}
        className="find-bar__input"
        placeholder="Find..."
        aria-label="Find"
        defaultValue={initialTerm ?? ""}
        onChange={(e) => editor.commands.setSearchTerm(e.target.value)}
        onKeyDown={onKey}
      />
      {storage.searchTerm && (
        <span className="find-bar__count">
          {none ? 0 : storage.currentIndex + 1} / {count}
        </span>
      )}
      <button
        type="button"
        title="Previous (Shift+Enter)"
        disabled={none}
        onClick={() => editor.commands.prevSearchResult()}
      >
        ▲
      </button>
      <button
        aria-label="Next result"
        type="button"
        title="Next (Enter)"
        disabled={none}
        onClick={() => editor.commands.nextSearchResult()}
      >
        ▼
      </button>
      <input
        className="find-bar__input"
        placeholder="Replace..."
        aria-label="Replace"
        onChange={(e) => editor.commands.setReplaceTerm(e.target.value)}
        onKeyDown={onKey}
      />
      <button
        type="button"
        title="Replace current"
        disabled={none}
        onClick={() => editor.commands.replaceCurrentResult()}
      >
        Replace
      </button>
      <button
        type="button"
        title="Replace all"
        disabled={none}
        onClick={() => editor.commands.replaceAllResults()}
      >
        All
      </button>
      <button aria-label="Close find bar" type="button" title="Close (Esc)" onClick={close}>
        ×
      </button>
    </div>
  );
}
