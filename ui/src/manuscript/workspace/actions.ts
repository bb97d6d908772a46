// What the workspace page's menus, keys and buttons do, kept out of the
// components so that they only render and dispatch.
import { useNavigationStore } from "../../shell/navigationStore";
import { openExportDialog } from "../../shell/menuEvents";
import { useProjectStore } from "../../store/projectStore";
import { setEditorTarget } from "../editorTarget";
import type { Scene } from "../types";
import { type SelectionItem, useWorkspaceStore } from "../workspaceStore";
import { type MenuEntry, useWorkspacePage } from "./pageState";
import { bySortOrder, deletionRefused, isFrontMatter } from "./rules";

const COLLAPSED_BOOKS_KEY = "workspace-collapsed-books";

export const projectId = () => useProjectStore.getState().activeProject?.project_id ?? "";
const ws = () => useWorkspaceStore.getState();
const page = () => useWorkspacePage.getState();

export function readCollapsedBooks(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(COLLAPSED_BOOKS_KEY) ?? "[]");
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

function toggleCollapsedBook(id: string): void {
  const ids = readCollapsedBooks();
  const next = ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
  try {
    localStorage.setItem(COLLAPSED_BOOKS_KEY, JSON.stringify(next));
  } catch {
    // Kept for this session only.
  }
}

export const bookOfItem = (item: SelectionItem) =>
  item.type === "book"
    ? (ws().books.find((b) => b.id === item.id) ?? null)
    : item.type === "chapter"
      ? ws().bookForChapter(item.id)
      : ws().bookForScene(item.id);

export const isItemLocked = (item: SelectionItem) => {
  const book = bookOfItem(item);
  return book ? ws().isBookLockedById(book.id) : false;
};

export function openInEditor(item: SelectionItem, query?: string): void {
  let target: SelectionItem = item;
  if (item.type === "chapter") {
    const first = ws().scenesForChapter(item.id)[0];
    const book = ws().bookForChapter(item.id);
    if (first) target = { type: "scene", id: first.id };
    else if (book) target = { type: "book", id: book.id };
  }
  setEditorTarget(query ? { ...target, query } : target);
  useNavigationStore.getState().setPage("editor");
}

export function requestDelete(item: SelectionItem): void {
  const s = ws();
  if (isItemLocked(item) || deletionRefused(s, item)) return;
  let label = "this scene";
  if (item.type === "book") label = s.books.find((b) => b.id === item.id)?.name || "this book";
  if (item.type === "chapter") label = s.chapters.find((c) => c.id === item.id)?.name || "this chapter";
  page().openDialog({
    kind: "delete",
    item,
    title: `Delete ${item.type}?`,
    message: `Are you sure you want to delete ${label}? This action cannot be undone.`,
  });
}

export async function confirmDelete(item: SelectionItem): Promise<void> {
  const id = projectId();
  page().openDialog(null);
  if (item.type === "book") await ws().deleteBook(id, item.id);
  else if (item.type === "chapter") {
    const book = ws().bookForChapter(item.id);
    if (book) await ws().deleteChapter(id, item.id, book.id);
  } else {
    const scene = ws().scenes.find((sc) => sc.id === item.id);
    if (scene) await ws().deleteScene(id, item.id, scene.chapter_id);
  }
}

export function duplicate(item: SelectionItem): void {
  if (isItemLocked(item)) return;
  const id = projectId();
  if (item.type === "book") void ws().duplicateBook(id, item.id);
  else if (item.type === "chapter") {
    const chapter = ws().chapters.find((c) => c.id === item.id);
    if (chapter && !isFrontMatter(chapter)) void ws().duplicateChapter(id, item.id);
  } else void ws().duplicateScene(id, item.id);
}

export function setStatusClean(item: SelectionItem): void {
  if (item.type !== "scene" || isItemLocked(item)) return;
  const s = ws();
  const ids = new Set([item.id, ...s.multiSelect.filter((m) => m.type === "scene").map((m) => m.id)]);
  for (const sid of ids) {
    const scene = s.scenes.find((sc) => sc.id === sid);
    if (scene && scene.status !== "clean") void s.updateSceneStatus(projectId(), sid, "clean");
  }
}

export function bookMenu(bookId: string): MenuEntry[] {
  const s = ws();
  const books = [...s.books].sort(bySortOrder);
  const i = books.findIndex((b) => b.id === bookId);
  const locked = s.isBookLockedById(bookId);
  const id = projectId();
  const items: MenuEntry[] = [];
  if (books.length > 1) {
    const collapsed = readCollapsedBooks().includes(bookId);
    items.push({
      label: collapsed ? "Expand book" : "Collapse book",
      action: () => toggleCollapsedBook(bookId),
    });
    items.push("separator");
  }
  const name = `Book ${books.length + 1}`;
  items.push(
    {
      label: "Add multiple chapters...",
      disabled: locked,
      action: () => page().openDialog({ kind: "add-chapters", bookId }),
    },
    { label: "Insert before", disabled: locked, action: () => void s.insertBookAt(id, name, i) },
    { label: "Insert after", disabled: locked, action: () => void s.insertBookAt(id, name, i + 1) },
    { label: "Duplicate", disabled: locked, action: () => void s.duplicateBook(id, bookId) },
    {
      label: "Delete",
      disabled: books.length <= 1 || locked,
      action: () => requestDelete({ type: "book", id: bookId }),
    },
    { label: "Open in Editor", action: () => openInEditor({ type: "book", id: bookId }) },
    { label: "Export...", action: () => openExportDialog() },
  );
  return items;
}

export function chapterMenu(chapterId: string): MenuEntry[] {
  const s = ws();
  const chapter = s.chapters.find((c) => c.id === chapterId);
  if (!chapter) return [];
  const all = s.chaptersForBook(chapter.book_id);
  const regular = all.filter((c) => !isFrontMatter(c));
  const i = all.findIndex((c) => c.id === chapterId);
  const locked = s.isBookLockedById(chapter.book_id);
  const id = projectId();
  const collapsed = page().collapsed;
  const items: MenuEntry[] = [
    {
      label: "Focus on this chapter",
      disabled: all.length <= 1,
      action: () => page().setCollapsed(new Set(all.filter((c) => c.id !== chapterId).map((c) => c.id))),
    },
  ];
  if (all.some((c) => collapsed.has(c.id)))
    items.push({ label: "Expand all", action: () => page().setCollapsed(new Set()) });
  if (!isFrontMatter(chapter)) {
    items.push(
      {
        label: "Insert before",
        disabled: locked,
        action: () => void s.insertChapterAt(id, chapter.book_id, "", i),
      },
      {
        label: "Insert after",
        disabled: locked,
        action: () => void s.insertChapterAt(id, chapter.book_id, "", i + 1),
      },
      {
        label: "Add multiple chapters...",
        disabled: locked,
        action: () => page().openDialog({ kind: "add-chapters", bookId: chapter.book_id }),
      },
      { label: "Duplicate", disabled: locked, action: () => void s.duplicateChapter(id, chapterId) },
      {
        label: "Delete",
        disabled: regular.length <= 1 || locked,
        action: () => requestDelete({ type: "chapter", id: chapterId }),
      },
    );
    const selected = s.multiSelect.filter((m) => m.type === "chapter" && regular.some((c) => c.id === m.id));
    if (selected.length >= 2 && selected.length < regular.length && !locked)
      items.push({
        label: `Delete ${selected.length} selected chapters`,
        action: () =>
          page().openDialog({
            kind: "bulk-chapters",
            ids: selected.map((m) => ({ id: m.id, bookId: chapter.book_id })),
          }),
      });
  }
  items.push({ label: "Open in Editor", action: () => openInEditor({ type: "chapter", id: chapterId }) });
  return items;
}

function selectedScenes(): Scene[] {
  const s = ws();
  const ids = new Set(s.multiSelect.filter((m) => m.type === "scene").map((m) => m.id));
  return s.scenes.filter((sc) => ids.has(sc.id)).sort(bySortOrder);
}

export function sceneMenu(sceneId: string, variant: "board" | "outline"): MenuEntry[] {
  const s = ws();
  const scene = s.scenes.find((sc) => sc.id === sceneId);
  if (!scene) return [];
  const book = s.bookForScene(sceneId);
  const locked = book ? s.isBookLockedById(book.id) : false;
  const siblings = s.scenesForChapter(scene.chapter_id);
  const i = siblings.findIndex((sc) => sc.id === sceneId);
  const id = projectId();
  const items: MenuEntry[] = [];
  const selected = selectedScenes();
  if (selected.length >= 2 && !locked) {
    if (selected.every((sc) => sc.chapter_id === selected[0]!.chapter_id)) {
      const ids = selected.map((sc) => sc.id);
      items.push({
        label: `Merge ${selected.length} scenes`,
        action: () => {
          if (variant === "board") page().openDialog({ kind: "merge", sceneIds: ids });
          else
            void ws()
              .mergeScenes(id, ids)
              .then(() => ws().clearMultiSelect());
        },
      });
    }
    if (variant === "board" && siblings.length > selected.length)
      items.push({
        label: `Delete ${selected.length} selected scenes`,
        action: () =>
          page().openDialog({
            kind: "bulk-scenes",
            ids: selected.map((sc) => ({ id: sc.id, chapterId: sc.chapter_id })),
          }),
      });
  }
  items.push(
    { label: "Insert before", disabled: locked, action: () => void s.insertSceneAt(id, scene.chapter_id, i) },
    {
      label: "Insert after",
      disabled: locked,
      action: () => void s.insertSceneAt(id, scene.chapter_id, i + 1),
    },
    { label: "Duplicate", disabled: locked, action: () => void s.duplicateScene(id, sceneId) },
    {
      label: "Delete",
      disabled: siblings.length <= 1 || locked,
      action: () => requestDelete({ type: "scene", id: sceneId }),
    },
  );
  if (siblings.length > 1 && book && s.chaptersForBook(book.id).length > 1 && !locked)
    items.push({ label: "Move to...", action: () => page().openDialog({ kind: "move-scene", sceneId }) });
  if (!locked) {
    const status = (label: string, value: string) => ({
      label,
      disabled: scene.status === value,
      action: () => void s.updateSceneStatus(id, sceneId, value),
    });
    items.push(status("Set Draft", "draft"));
    if (variant === "outline") items.push(status("Set Needs Review", "modified"));
    items.push(status("Set Reviewed", "clean"));
  }
  items.push({ label: "Open in Editor", action: () => openInEditor({ type: "scene", id: sceneId }) });
  return items;
}

/** Right-click: selects the item (a scene already in the multiple selection stays as it is). */
export function openItemMenu(
  event: { clientX: number; clientY: number },
  item: SelectionItem,
  variant: "board" | "outline",
): void {
  const s = ws();
  const inMulti = s.multiSelect.some((m) => m.type === item.type && m.id === item.id);
  if (!(item.type === "scene" && inMulti)) s.select(item);
  const items =
    item.type === "book"
      ? bookMenu(item.id)
      : item.type === "chapter"
        ? chapterMenu(item.id)
        : sceneMenu(item.id, variant);
  page().openMenu({ x: event.clientX, y: event.clientY, items });
}

/** Click and Shift-click on any item. */
export function clickItem(event: { shiftKey: boolean }, item: SelectionItem): void {
  if (event.shiftKey) ws().toggleMultiSelect(item);
  else ws().select(item);
}
