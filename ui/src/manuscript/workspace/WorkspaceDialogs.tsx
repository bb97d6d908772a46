// The page's dialogs: delete confirmations, several chapters at once, moving a
// scene, and the merge choices.
import { useEffect, useState } from "react";
import { useWorkspaceStore } from "../workspaceStore";
import { confirmDelete, projectId } from "./actions";
import { useCanonNames } from "./canonNames";
import { MergeDialog } from "./MergeDialog";
import { Modal } from "./Modal";
import { useWorkspacePage } from "./pageState";
import { bySortOrder, isFrontMatter } from "./rules";

const close = () => useWorkspacePage.getState().openDialog(null);

function Confirm({
  label,
  title,
  message,
  onConfirm,
}: {
  label: string;
  title: string;
  message: string;
  onConfirm: () => void;
}) {
  return (
    <Modal label={label} title={title} onCancel={close}>
      <p className="dialog__text">{message}</p>
      <div className="dialog__buttons">
        <button type="button" className="button" autoFocus onClick={close}>
          Cancel
        </button>
        <button type="button" className="button button--danger" onClick={onConfirm}>
          Delete
        </button>
      </div>
    </Modal>
  );
}

function AddChapters({ bookId }: { bookId: string }) {
  const book = useWorkspaceStore((s) => s.books.find((b) => b.id === bookId));
  const [text, setText] = useState("5");
  const parsed = parseInt(text, 10);
  const count = Number.isNaN(parsed) ? 1 : Math.min(100, Math.max(1, parsed));
  const add = async () => {
    close();
    for (let i = 0; i < count; i++) await useWorkspaceStore.getState().addChapter(projectId(), bookId);
  };
  return (
    <Modal label="Add multiple chapters" title="Add Multiple Chapters" onCancel={close}>
      <p className="dialog__text">Add chapters to {book?.name || "Book"}</p>
      <label className="field">
        <span className="field__label">Number of chapters</span>
        <input
          className="input"
          type="number"
          min={1}
          max={100}
          value={text}
          autoFocus
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void add()}
        />
      </label>
      <div className="dialog__buttons">
        <button type="button" className="button" onClick={close}>
          Cancel
        </button>
        <button type="button" className="button button--primary" onClick={() => void add()}>
          Add {count} Chapters
        </button>
      </div>
    </Modal>
  );
}

function MoveScene({ sceneId }: { sceneId: string }) {
  const s = useWorkspaceStore.getState();
  const scene = s.scenes.find((sc) => sc.id === sceneId);
  const own = s.chapters.find((c) => c.id === scene?.chapter_id);
  if (!scene || !own) return null;
  const sameType = s.chaptersForBook(own.book_id).filter((c) => isFrontMatter(c) === isFrontMatter(own));
  return (
    <Modal label="Move scene" title="Move scene to..." onCancel={close}>
      <div className="move-list">
        {sameType.map((c, k) =>
          c.id === own.id ? null : (
            <button
              key={c.id}
              type="button"
              className="button move-list__entry"
              onClick={() => {
                close();
                const position = s.scenes.filter((x) => x.chapter_id === c.id).length;
                void s.moveScene(projectId(), sceneId, c.id, position);
              }}
            >
              <span className="move-list__label">C{k + 1}</span> {c.name || "Untitled Chapter"}
            </button>
          ),
        )}
      </div>
      <div className="dialog__buttons">
        <button type="button" className="button" onClick={close}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}

export function WorkspaceDialogs() {
  const dialog = useWorkspacePage((s) => s.dialog);
  useEffect(() => {
    if (dialog?.kind === "merge") void useCanonNames.getState().load(projectId());
  }, [dialog]);
  if (!dialog) return null;
  const store = useWorkspaceStore.getState;
  switch (dialog.kind) {
    case "delete":
      return (
        <Confirm
          label={dialog.title}
          title={dialog.title}
          message={dialog.message}
          onConfirm={() => void confirmDelete(dialog.item)}
        />
      );
    case "bulk-chapters":
      return (
        <Confirm
          label={`Delete ${dialog.ids.length} chapters?`}
          title={`Delete ${dialog.ids.length} chapters?`}
          message={`Are you sure you want to delete ${dialog.ids.length} chapters? This action cannot be undone.`}
          onConfirm={async () => {
            close();
            for (const { id, bookId } of dialog.ids) await store().deleteChapter(projectId(), id, bookId);
            store().clearMultiSelect();
          }}
        />
      );
    case "bulk-scenes":
      return (
        <Confirm
          label={`Delete ${dialog.ids.length} scenes?`}
          title={`Delete ${dialog.ids.length} scenes?`}
          message={`Are you sure you want to delete ${dialog.ids.length} selected scenes? This action cannot be undone.`}
          onConfirm={async () => {
            close();
            for (const { id, chapterId } of dialog.ids) await store().deleteScene(projectId(), id, chapterId);
            store().clearMultiSelect();
          }}
        />
      );
    case "add-chapters":
      return <AddChapters bookId={dialog.bookId} />;
    case "move-scene":
      return <MoveScene sceneId={dialog.sceneId} />;
    case "merge":
      return (
        <MergeDialog
          scenes={store()
            .scenes.filter((sc) => dialog.sceneIds.includes(sc.id))
            .sort(bySortOrder)}
          onCancel={close}
        />
      );
  }
}
