// The panel on the left of the editor: what the writer needs beside the prose
// of the active scene, from the book's synopsis to the plot items still open.
import { type ReactNode, useEffect, useMemo, useState } from "react";
import { canonCommands, readerCommands } from "../../../shell/commands";
import { useDialog } from "../../../shell/focus/useDialog";
import { useLayoutStore } from "../../../shell/layoutStore";
import { useProjectStore } from "../../../store/projectStore";
import { useCanonStore } from "../../../world/canonStore";
import { useTimelineSnapshot } from "../../../world/timelineSnapshot";
import type { ReaderNote } from "../../notes/types";
import { isFrontMatter, synopsisOutdated } from "../../workspace/rules";
import { useWorkspaceStore } from "../../workspaceStore";
import { useEditorStore } from "../editorStore";
import { ChapterSection } from "./ChapterSection";
import { PlotItemsSection } from "./PlotItemsSection";
import { SceneAssignments } from "./SceneAssignments";
import { SceneSummarySection } from "./SceneSummarySection";
import {
  type OpenSections,
  plotItemsAt,
  readOpenSections,
  summaryMissing,
  truncateText,
  writeOpenSections,
} from "./sceneContext";
import "./sceneContext.css";

function Section({
  id,
  title,
  open,
  toggle,
  badge,
  children,
}: {
  id: keyof OpenSections;
  title: string;
  open: OpenSections;
  toggle: (id: keyof OpenSections) => void;
  badge?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="context-section" aria-label={title}>
      <button
        type="button"
        className="context-section__header"
        aria-expanded={open[id]}
        onClick={() => toggle(id)}
      >
        <span>{title}</span>
        {!open[id] && badge}
        <span className="context-section__chevron" aria-hidden="true">
          {open[id] ? "▾" : "▸"}
        </span>
      </button>
      {open[id] && <div className="context-section__body">{children}</div>}
    </section>
  );
}

/** Whether the active scene's synopsis wants attention: stale, or missing where one is wanted. */
export function useSynopsisWanted(): boolean {
  const scene = useEditorStore((s) => s.scenes.find((x) => x.id === s.activeSceneId) ?? null);
  const chapter = useEditorStore((s) => s.chapters.find((c) => c.id === scene?.chapter_id) ?? null);
  const count = useEditorStore((s) => s.scenes.filter((x) => x.chapter_id === scene?.chapter_id).length);
  if (!scene || !chapter || isFrontMatter(chapter)) return false;
  return synopsisOutdated(scene) || summaryMissing(scene, chapter, count);
}

export function SceneContextPanel() {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const book = useEditorStore((s) => s.book);
  const scene = useEditorStore((s) => s.scenes.find((x) => x.id === s.activeSceneId) ?? null);
  const chapter = useEditorStore((s) => s.chapters.find((c) => c.id === s.activeChapterId) ?? null);
  const chapterSceneCount = useEditorStore(
    (s) => s.scenes.filter((x) => x.chapter_id === s.activeChapterId).length,
  );
  const allChapters = useWorkspaceStore((s) => s.chapters);
  const allScenes = useWorkspaceStore((s) => s.scenes);
  const items = useCanonStore((s) => s.items);
  const [open, setOpen] = useState(readOpenSections);
  const [baseDir, setBaseDir] = useState<string | null>(null);
  const [notes, setNotes] = useState<ReaderNote[]>([]);
  const wanted = useSynopsisWanted();
  // Opened by the writer, the panel takes the focus; closed, it gives it to the button that opens it.
  const [openedHere] = useState(() => document.activeElement?.closest(".scene-context__open") != null);
  const panel = useDialog<HTMLElement>({
    modal: false,
    takeFocus: openedHere,
    returnFocus: () => document.querySelector<HTMLElement>(".scene-context__open"),
  });

  // Whatever of the story world is still empty is read once the project is known.
  useEffect(() => {
    if (!projectId) return;
    const canon = useCanonStore.getState();
    if (canon.characters.length === 0) void canon.loadCharacters(projectId);
    if (canon.locations.length === 0) void canon.loadLocations(projectId);
    if (canon.items.length === 0) void canon.loadItems(projectId);
    if (useTimelineSnapshot.getState().events.length === 0)
      void useTimelineSnapshot.getState().load(projectId);
    let live = true;
    canonCommands.getProjectBaseDir(projectId).then(
      (dir) => live && setBaseDir(dir),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [projectId]);

  const sceneId = scene?.id ?? null;
  useEffect(() => {
    setNotes([]);
    if (!projectId || !sceneId) return;
    let live = true;
    readerCommands.getNotesForScene<ReaderNote>(projectId, sceneId).then(
      (list) => live && setNotes(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [projectId, sceneId]);

  const plotItems = useMemo(
    () => (sceneId ? plotItemsAt(sceneId, items, allChapters, allScenes) : []),
    [sceneId, items, allChapters, allScenes],
  );

  const toggle = (id: keyof OpenSections) => {
    const next = { ...open, [id]: !open[id] };
    setOpen(next);
    writeOpenSections(next);
  };

  if (!projectId) return null;
  const regular = chapter !== null && !isFrontMatter(chapter);
  const unresolved = plotItems.filter((p) => p.state !== "Resolved").length;

  return (
    <aside className="scene-context" aria-label="Scene context" data-region="context" ref={panel}>
      <header className="scene-context__header">
        <h2>Context</h2>
        <button
          type="button"
          className="icon-button"
          title="Collapse"
          aria-label="Collapse"
          onClick={() => useLayoutStore.getState().toggleSceneContext()}
        >
          «
        </button>
      </header>
      <div className="scene-context__sections">
        {book && (
          <Section id="book" title="Book" open={open} toggle={toggle}>
            <div className="context-field">
              <span className="context-field__label">Synopsis</span>
              <p>{truncateText(book.synopsis ?? "", 200)}</p>
            </div>
          </Section>
        )}
        {chapter && (
          <Section id="chapter" title={regular ? "Chapter" : "Book Pages"} open={open} toggle={toggle}>
            <ChapterSection projectId={projectId} chapter={chapter} />
          </Section>
        )}
        {regular && scene && (
          <Section
            id="synopsis"
            title="Scene Summary"
            open={open}
            toggle={toggle}
            badge={wanted && <span className="context-dot" title="Synopsis needs updating" />}
          >
            <SceneSummarySection
              projectId={projectId}
              scene={scene}
              chapter={chapter}
              chapterSceneCount={chapterSceneCount}
            />
          </Section>
        )}
        {regular && (
          <Section id="scene" title="Scene Context" open={open} toggle={toggle}>
            {scene ? (
              <SceneAssignments projectId={projectId} scene={scene} baseDir={baseDir} />
            ) : (
              <p className="context-group__empty">Click on a scene to see its context here.</p>
            )}
          </Section>
        )}
        {scene && notes.length > 0 && (
          <Section id="notes" title={`Notes (${notes.length})`} open={open} toggle={toggle}>
            <ul className="context-notes">
              {notes.map((n) => (
                <li key={n.id} style={{ borderColor: n.color }}>
                  {n.anchor_text && <q>{n.anchor_text}</q>}
                  <p>{n.content}</p>
                </li>
              ))}
            </ul>
          </Section>
        )}
        {regular && scene && plotItems.length > 0 && (
          <Section
            id="plotItems"
            title={`Plot Items (${unresolved}/${plotItems.length})`}
            open={open}
            toggle={toggle}
          >
            <PlotItemsSection
              projectId={projectId}
              sceneId={scene.id}
              plotItems={plotItems}
              chapters={allChapters}
              scenes={allScenes}
            />
          </Section>
        )}
      </div>
    </aside>
  );
}
