// The editor page: one chapter of one book as one document, saved back into
// its scenes 3 s after the last change, on every move to another chapter or
// book, and when the page is left.
import type { Editor } from "@tiptap/core";
import { EditorContent, useEditor } from "@tiptap/react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useNavigationStore } from "../../shell/navigationStore";
import { SPLIT_SCENE_KEYS, shortcutText } from "../../shell/shortcuts";
import { closeAllReferenceWindows } from "../../shell/referenceWindows";
import { useSettingsStore } from "../../settings/settingsStore";
import { useProjectStore } from "../../store/projectStore";
import { useWorkspaceStore } from "../workspaceStore";
import { isLockedStatus } from "./chapterDocument";
import { acceptedReviewHtml, applyDiffReview } from "./diffReview";
import { useDiffModeStore } from "./diffModeStore";
import { EDITOR_ATTRIBUTES, mainEditorExtensions, reviewEditorExtensions } from "./editorExtensions";
import { EditorBreadcrumb } from "./EditorBreadcrumb";
import { chapterLabel } from "../chapterLabel";
import {
  breakPosition,
  chapterHtml,
  chapterScenes,
  dropGoneScenes,
  isReloading,
  loadDocument,
  saveEditor,
  sceneAt,
  splitAtCursor,
} from "./editorSession";
import { isChapterLoaded, setCurrentEditor, useEditorStore } from "./editorStore";
import { EditorToolbar } from "./EditorToolbar";
import { setSceneBreakBypass } from "./extensions/SceneBreak";
import { FindReplaceBar } from "./FindReplaceBar";
import { flushIndexQueue } from "./indexQueue";
import { StatusBar } from "./StatusBar";
import "./editor.css";

const AUTOSAVE_MS = 3000;
const GONE_CHECK_MS = 500;

function documentWords(ed: Editor): number {
  const text = ed.state.doc.textBetween(0, ed.state.doc.content.size, " ", " ").trim();
  return text ? text.split(/\s+/).length : 0;
}

export function ManuscriptEditor() {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  // A refused save into the project file: the scene is stored here, not in the file.
  const fileNotWritten = useProjectStore((s) => s.fileNotWritten);
  const store = useEditorStore();
  const books = useWorkspaceStore((s) => s.books);
  const diff = useDiffModeStore();
  const [findOpen, setFindOpen] = useState(false);
  const [findTerm, setFindTerm] = useState<string | undefined>(undefined);
  const [focusOn, setFocusOn] = useState(false);
  const [ready, setReady] = useState(false);
  // The page's own open request has finished; until then the store may hold an older book.
  const [opened, setOpened] = useState(false);
  // The document key whose text is in the editor: the editor takes input only then.
  const [shownKey, setShownKey] = useState<string | null>(null);
  const [liveWords, setLiveWords] = useState<number | null>(null);
  const surface = useRef<HTMLDivElement>(null);
  const findInput = useRef<HTMLInputElement>(null);
  const autosave = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const goneCheck = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const counter = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const projectRef = useRef(projectId);
  projectRef.current = projectId;
  const locked = isLockedStatus(store.book?.status);

  const stopAutosave = () => clearTimeout(autosave.current);

  const save = useCallback(async () => {
    if (projectRef.current) await saveEditor(projectRef.current);
  }, []);

  const editor = useEditor({
    extensions: mainEditorExtensions(),
    content: "<p></p>",
    editable: false,
    editorProps: { attributes: EDITOR_ATTRIBUTES },
    immediatelyRender: true,
    onUpdate: ({ editor: ed }) => onChange(ed),
    onSelectionUpdate: ({ editor: ed }) => {
      if (!isReloading()) trackActiveScene(ed);
    },
  });

  const review = useEditor({
    extensions: reviewEditorExtensions(),
    content: "<p></p>",
    immediatelyRender: true,
  });

  function trackActiveScene(ed: Editor) {
    if (ed.isDestroyed) return;
    const s = useEditorStore.getState();
    const first = chapterScenes(s.activeChapterId)[0]?.id ?? null;
    const id = sceneAt(ed, ed.state.selection.from, first);
    if (id && id !== s.activeSceneId) s.setActiveScene(id);
  }

  function onChange(ed: Editor) {
    if (isReloading()) return;
    const s = useEditorStore.getState();
    s.markDirty();
    requestAnimationFrame(() => trackActiveScene(ed));
    clearTimeout(goneCheck.current);
    goneCheck.current = setTimeout(() => {
      if (projectRef.current) void dropGoneScenes(projectRef.current, ed);
    }, GONE_CHECK_MS);
    clearTimeout(counter.current);
    counter.current = setTimeout(() => setLiveWords(documentWords(ed)), 300);
    if (useDiffModeStore.getState().active || isLockedStatus(s.book?.status)) return;
    stopAutosave();
    autosave.current = setTimeout(async () => {
      if (!useEditorStore.getState().hasDirtyEdits) return;
      await save();
      useProjectStore.getState().scheduleArchiveSave();
    }, AUTOSAVE_MS);
  }

  useEffect(() => {
    setCurrentEditor(editor);
    return () => setCurrentEditor(null);
  }, [editor]);

  const shown = shownKey !== null;
  // Edits are refused in a locked book, and anywhere until the chapter's text is in.
  useEffect(() => editor.setEditable(!locked && shown, false), [editor, locked, shown]);

  // Which book to open when the page is shown.
  useEffect(() => {
    if (!projectId) return;
    let live = true;
    const s = useEditorStore.getState();
    const target = s.pendingTarget;
    void (async () => {
      if (target) {
        s.setPendingTarget(null);
        if (target.searchQuery) setFindTerm(target.searchQuery);
        if (target.type === "scene") await s.openScene(projectId, target.id);
        else await s.openBook(projectId, target.id);
        if (target.searchQuery) setFindOpen(true);
      } else {
        const { useFocusStore } = await import("../../shell/focusStore");
        const focus = useFocusStore.getState();
        if (focus.sceneId) await s.openScene(projectId, focus.sceneId);
        else if (focus.bookId) await s.openBook(projectId, focus.bookId);
        else if (s.bookId) await s.openBook(projectId, s.bookId, { preserveScene: true });
        else await s.openDefault(projectId);
      }
      if (live) setOpened(true);
    })();
    return () => {
      live = false;
    };
  }, [projectId]);

  // A chapter whose scenes were not read yet is read when it is shown.
  const chapterLoaded = isChapterLoaded(store, store.activeChapterId);
  useEffect(() => {
    if (!opened || !projectId || store.isLoading || !store.bookId || !store.activeChapterId) return;
    if (!chapterLoaded) void store.loadChapter(projectId, store.activeChapterId);
  }, [opened, store.bookId, store.activeChapterId, store.isLoading, chapterLoaded]);

  // A loaded chapter goes into the editor before the browser handles any further
  // input: the writer's first keystrokes land in the chapter's text, never in an
  // empty document that the load would then replace.
  const docKey =
    opened && !store.isLoading && store.bookId && chapterLoaded
      ? `${store.bookId}:${store.activeChapterId}`
      : null;
  useLayoutEffect(() => {
    if (!docKey) {
      editor.setEditable(false, false);
      setShownKey(null);
      return;
    }
    loadDocument(editor, chapterHtml(useEditorStore.getState().activeChapterId));
    setLiveWords(null);
    setReady(false);
    const scene = useEditorStore.getState().activeSceneId;
    if (scene) placeCursorAt(scene);
    editor.setEditable(!isLockedStatus(useEditorStore.getState().book?.status), false);
    setShownKey(docKey);
    const loadedDoc = editor.state.doc;
    const t = setTimeout(() => setReady(true), 50);
    // Scrolling waits for the layout; it never moves the cursor of a writer who already typed.
    const s = setTimeout(() => {
      if (scene && editor.state.doc === loadedDoc) scrollToScene(scene, false);
    }, 150);
    return () => {
      clearTimeout(t);
      clearTimeout(s);
    };
  }, [docKey]);

  // A scene rewritten outside the editor is reloaded in place.
  useEffect(() => {
    const id = store.refreshedSceneId;
    if (!id) return;
    const s = useEditorStore.getState();
    if (!chapterScenes(s.activeChapterId).some((x) => x.id === id)) return;
    s.clearRefreshed();
    const scroll = surface.current?.scrollTop ?? 0;
    loadDocument(editor, chapterHtml(s.activeChapterId));
    // The stored counts are the old text's until the project is read again.
    setLiveWords(documentWords(editor));
    if (surface.current) surface.current.scrollTop = scroll;
    const start = breakPosition(editor, id) ?? 0;
    const next = chapterScenes(s.activeChapterId).find(
      (x) => x.sort_order > (s.scenes.find((y) => y.id === id)?.sort_order ?? 0),
    );
    const end = next
      ? (breakPosition(editor, next.id) ?? editor.state.doc.content.size)
      : editor.state.doc.content.size;
    editor.commands.highlightRange(start, end);
  }, [store.refreshedSceneId]);

  // The page's hooks with the project store, and the save on leaving it.
  useEffect(() => {
    const project = useProjectStore.getState();
    project.registerBeforeSave(save);
    project.scheduleAutoSnapshot();
    return () => {
      stopAutosave();
      clearTimeout(goneCheck.current);
      clearTimeout(counter.current);
      const p = useProjectStore.getState();
      p.registerBeforeSave(null);
      p.cancelAutoSnapshot();
      p.cancelArchiveSave();
      // The same scene check as the autosave: a stale document never overwrites other scenes.
      if (useEditorStore.getState().hasDirtyEdits && projectRef.current) {
        const id = projectRef.current;
        void saveEditor(id, editor).then(() => flushIndexQueue(id));
      }
    };
  }, [editor, save]);

  // Review mode.
  useEffect(() => {
    if (!diff.active || !diff.request) return;
    loadDocument(review, diff.snapshot);
    applyDiffReview(
      review,
      diff.request.from,
      diff.request.to,
      diff.request.hasSelection,
      diff.request.aiHtml,
    );
    requestAnimationFrame(() => {
      const mark = surface.current?.querySelector(".diff-deletion, .diff-addition") as HTMLElement | null;
      if (mark && surface.current)
        surface.current.scrollTop +=
          mark.getBoundingClientRect().top - surface.current.getBoundingClientRect().top - 80;
    });
  }, [diff.active, diff.request]);

  const acceptReview = async () => {
    if (locked) return;
    setSceneBreakBypass(true);
    try {
      editor.commands.setContent(acceptedReviewHtml(review), { emitUpdate: false });
    } finally {
      setSceneBreakBypass(false);
    }
    useEditorStore.getState().markDirty();
    useDiffModeStore.getState().exitDiffMode();
    stopAutosave();
    await save();
    const project = useProjectStore.getState();
    project.scheduleArchiveSave();
    await project.createSnapshot("Accepted AI suggestion");
  };

  // While the page saves and loads another chapter or book, the old document
  // takes no input: a keystroke there would be lost with the document it went into.
  function freeze() {
    editor.setEditable(false, false);
    setShownKey(null);
  }

  async function leaveChapter(snapshot: string) {
    freeze();
    stopAutosave();
    await save();
    if (projectRef.current) void flushIndexQueue(projectRef.current);
    await useProjectStore.getState().createSnapshot(snapshot);
  }

  async function switchChapter(id: string) {
    const s = useEditorStore.getState();
    const leaving = s.chapters.find((c) => c.id === s.activeChapterId);
    await leaveChapter("Auto-snapshot: " + (leaving?.name || "chapter switch"));
    useEditorStore.getState().setActiveChapter(id);
  }

  async function switchBook(id: string) {
    if (!projectRef.current) return;
    await leaveChapter("Auto-snapshot: switched book");
    await closeAllReferenceWindows();
    await useEditorStore.getState().openBook(projectRef.current, id);
  }

  function placeCursorAt(id: string) {
    const pos = breakPosition(editor, id);
    editor.commands.setTextSelection(pos === null ? 1 : Math.min(pos + 2, editor.state.doc.content.size));
  }

  function scrollToScene(id: string, smooth: boolean) {
    const pos = breakPosition(editor, id);
    const dom = surface.current;
    if (pos === null) {
      dom?.scrollTo({ top: 0, behavior: smooth ? "smooth" : "auto" });
      return;
    }
    const el = editor.view.nodeDOM(pos) as HTMLElement | null;
    if (el && dom) {
      const first = chapterScenes(useEditorStore.getState().activeChapterId)[0]?.id === id;
      const top = first
        ? 0
        : dom.scrollTop + el.getBoundingClientRect().top - dom.getBoundingClientRect().top - 24;
      dom.scrollTo({ top, behavior: smooth ? "smooth" : "auto" });
    }
  }

  function moveToScene(id: string, smooth = true) {
    placeCursorAt(id);
    scrollToScene(id, smooth);
  }

  async function chooseScene(id: string) {
    const s = useEditorStore.getState();
    const scene = s.scenes.find((x) => x.id === id);
    if (!scene) return;
    if (scene.chapter_id !== s.activeChapterId) {
      await leaveChapter(
        "Auto-snapshot: " + (s.chapters.find((c) => c.id === s.activeChapterId)?.name || "chapter switch"),
      );
      useEditorStore.getState().setActiveChapter(scene.chapter_id);
      useEditorStore.getState().setActiveScene(id);
      return;
    }
    s.setActiveScene(id);
    moveToScene(id);
  }

  async function split() {
    if (!projectRef.current || locked) return;
    stopAutosave();
    const created = await splitAtCursor(projectRef.current, editor);
    if (!created) return;
    useEditorStore.getState().setActiveScene(created);
    loadDocument(editor, chapterHtml(useEditorStore.getState().activeChapterId));
    moveToScene(created, false);
  }

  async function appendScene() {
    const s = useEditorStore.getState();
    if (!projectRef.current || !s.activeChapterId || locked) return;
    stopAutosave();
    await save();
    const created = await s.addSceneAtPosition(
      projectRef.current,
      s.activeChapterId,
      chapterScenes(s.activeChapterId).length,
    );
    if (!created) return;
    loadDocument(editor, chapterHtml(s.activeChapterId));
    useEditorStore.getState().setActiveScene(created.id);
    moveToScene(created.id, false);
  }

  function toggleFocus(on = !focusOn) {
    setFocusOn(on);
    editor.commands.setFocusMode(on);
  }

  // Keys of the page.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.metaKey || e.ctrlKey;
      const key = e.key.toLowerCase();
      if (useDiffModeStore.getState().active) {
        if (mod && key === "s") {
          e.preventDefault();
          void acceptReview();
        } else if (e.key === "Escape") useDiffModeStore.getState().exitDiffMode();
        return;
      }
      if (mod && !e.shiftKey && key === "f") {
        e.preventDefault();
        setFindOpen(true);
        findInput.current?.focus();
        findInput.current?.select();
      } else if (mod && key === "g") {
        e.preventDefault();
        if (e.shiftKey) editor.commands.prevSearchResult();
        else editor.commands.nextSearchResult();
      } else if (mod && e.key === "\\") {
        e.preventDefault();
        toggleFocus();
      } else if (e.key === "Escape" && focusOn) toggleFocus(false);
      // Matched by the key's code: with Alt held, a Mac reports "ß" as the key.
      else if (mod && e.altKey && !e.shiftKey && e.code === "KeyS") {
        e.preventDefault();
        void split();
      } else if (mod && e.shiftKey && e.key === "Enter") {
        e.preventDefault();
        void appendScene();
      } else if (mod && e.altKey && e.shiftKey && key === "v") {
        e.preventDefault();
        void navigator.clipboard
          .readText()
          .then((text) =>
            editor.commands.insertContent(text.replace(/[<>&]/g, (c) => `&#${c.charCodeAt(0)};`)),
          );
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });

  if (!projectId)
    return (
      <main className="editor editor--empty">
        <p>No project is open.</p>
        <button
          type="button"
          className="button"
          onClick={() => useNavigationStore.getState().setPage("welcome")}
        >
          Open a Project
        </button>
      </main>
    );
  if (store.error && !store.bookId)
    return (
      <main className="editor editor--failed">
        <p>Something went wrong loading the editor.</p>
        <p className="editor__error">{store.error}</p>
        <button
          type="button"
          className="button"
          onClick={() => {
            store.clearError();
            void store.openDefault(projectId);
          }}
        >
          Retry
        </button>
        <button
          type="button"
          className="button"
          onClick={() => useNavigationStore.getState().setPage("workspace")}
        >
          Back to Workspace
        </button>
      </main>
    );

  const chapter = store.chapters.find((c) => c.id === store.activeChapterId) ?? null;
  const scenes = chapterScenes(store.activeChapterId);
  const sceneIndex = scenes.findIndex((s) => s.id === store.activeSceneId);
  const storedWords = scenes.reduce((n, s) => n + (s.word_count ?? 0), 0);
  const saveState = diff.active
    ? ""
    : store.isSaving
      ? "Saving..."
      : store.hasDirtyEdits
        ? "Unsaved changes"
        : fileNotWritten
          ? "Not saved to file"
          : "Saved";
  const loading = !shown;

  return (
    <main className={"editor" + (focusOn ? " editor--focus" : "")} aria-label="Editor">
      <header className="editor__header">
        <EditorBreadcrumb
          books={[...books].sort((a, b) => a.sort_order - b.sort_order)}
          book={store.book}
          chapters={store.chapters}
          chapterId={store.activeChapterId}
          scenes={store.scenes}
          sceneId={store.activeSceneId}
          onBook={(id) => void switchBook(id)}
          onChapter={(id) => void switchChapter(id)}
          onScene={(id) => void chooseScene(id)}
        />
        <span className="editor__save-state" role="status">
          {diff.active ? <span className="editor__review-dot" aria-hidden="true" /> : saveState}
        </span>
      </header>
      {locked && (
        <p className="editor__locked">
          This book is locked ({store.book?.status}). Change the status in the sidebar to edit.
        </p>
      )}
      {diff.active ? (
        <div className="editor__review-bar">
          <span>Reviewing AI changes</span>
          <button type="button" title="Discard all changes (Esc)" onClick={() => diff.exitDiffMode()}>
            Reject
          </button>
          <button
            type="button"
            title={`Accept all changes (${shortcutText("Mod+S")})`}
            onClick={() => void acceptReview()}
            disabled={locked}
          >
            Accept
          </button>
        </div>
      ) : (
        <EditorToolbar
          editor={editor}
          locked={locked}
          focusOn={focusOn}
          onFind={() => setFindOpen(true)}
          onFocus={() => toggleFocus()}
          onSplit={() => void split()}
          onAppend={() => void appendScene()}
        />
      )}
      {findOpen && shown && !diff.active && (
        <FindReplaceBar
          editor={editor}
          initialTerm={findTerm}
          inputRef={findInput}
          onClose={() => {
            setFindOpen(false);
            setFindTerm(undefined);
            editor.commands.focus();
          }}
        />
      )}
      <div className="editor__surface" ref={surface}>
        {loading ? (
          <p className="editor__loading">Loading manuscript...</p>
        ) : (
          chapter && (
            <h2 className="editor__chapter-heading">
              {chapter.chapter_type === "front_matter" ? "Book Pages" : chapterLabel(store.chapters, chapter)}
            </h2>
          )
        )}
        <div
          className={"editor__manuscript" + (ready && shown ? " editor__manuscript--ready" : "")}
          hidden={loading || diff.active}
        >
          <EditorContent editor={editor} />
        </div>
        {diff.active && (
          <div className="editor__manuscript editor__manuscript--ready editor__review">
            <EditorContent editor={review} />
          </div>
        )}
      </div>
      <StatusBar
        position={sceneIndex >= 0 ? sceneIndex + 1 : null}
        sceneCount={scenes.length}
        words={liveWords ?? storedWords}
      />
      {!locked && !diff.active && (
        <SelectionBubble
          editor={editor}
          aiEnabled={useSettingsStore.getState().settings.provider_type !== "none"}
          chapterName={chapter?.name ?? ""}
          sceneIndex={sceneIndex}
          onSplit={() => void split()}
        />
      )}
    </main>
  );
}

function SelectionBubble(props: {
  editor: Editor;
  aiEnabled: boolean;
  chapterName: string;
  sceneIndex: number;
  onSplit: () => void;
}) {
  const { editor } = props;
  const [box, setBox] = useState<{ left: number; top: number } | null>(null);
  useEffect(() => {
    const update = () => {
      const { from, to, empty } = editor.state.selection;
      if (empty || !editor.isFocused) return setBox(null);
      const start = editor.view.coordsAtPos(from);
      const end = editor.view.coordsAtPos(to);
      setBox({ left: (start.left + end.left) / 2, top: Math.min(start.top, end.top) - 40 });
    };
    editor.on("selectionUpdate", update);
    editor.on("blur", () => setBox(null));
    return () => {
      editor.off("selectionUpdate", update);
    };
  }, [editor]);
  if (!box) return null;
  const ai = (action: string) => {
    const { from, to } = editor.state.selection;
    const detail = {
      action,
      text: editor.state.doc.textBetween(from, to, " "),
      from,
      to,
      sceneId: useEditorStore.getState().activeSceneId,
      sceneName: `Scene ${props.sceneIndex + 1}`,
      chapterName: props.chapterName,
    };
    window.dispatchEvent(new CustomEvent("editor-ai-action", { detail }));
    editor.commands.setTextSelection(to);
  };
  return (
    <div
      className="selection-bubble"
      style={{ left: box.left, top: box.top }}
      onMouseDown={(e) => e.preventDefault()}
    >
      <button type="button" onClick={() => editor.chain().focus().toggleBold().run()}>
        B
      </button>
      <button type="button" onClick={() => editor.chain().focus().toggleItalic().run()}>
        I
      </button>
      <button type="button" onClick={() => editor.chain().focus().toggleUnderline().run()}>
        U
      </button>
      {props.aiEnabled && (
        <>
          <button type="button" title="Add selection to chat" onClick={() => ai("add-to-chat")}>
            Chat
          </button>
          <button type="button" title="Suggest a rewrite" onClick={() => ai("rewrite")}>
            Rewrite
          </button>
          <button type="button" title="Simplify this text" onClick={() => ai("simplify")}>
            Simplify
          </button>
        </>
      )}
      <button
        type="button"
        title={`Split into new scene at cursor (${shortcutText(SPLIT_SCENE_KEYS)})`}
        onClick={props.onSplit}
      >
        Split
      </button>
    </div>
  );
}
