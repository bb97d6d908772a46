// The sidebar of the workspace: the project overview, or the inspector of the selection.
import { useEffect, useState } from "react";
import { canonCommands } from "../../shell/commands";
import { useNavigationStore } from "../../shell/navigationStore";
import { useProjectStore } from "../../store/projectStore";
import { useWorkspaceStore } from "../workspaceStore";
import { BookInspector } from "./BookInspector";
import { ChapterInspector } from "./ChapterInspector";
import { MultiSceneInspector } from "./MultiSceneInspector";
import { SceneInspector } from "./SceneInspector";
import { EventInspector, TimelineInspector } from "./TimelineInspectors";
import { useTimelineStore } from "../../world/timeline/timelineStore";
import { ProjectOverview } from "./ProjectOverview";
import "./sidebar.css";

export function WorkspaceSidebar() {
  const project = useProjectStore((s) => s.activeProject);
  const boardSelection = useWorkspaceStore((s) => s.selection);
  const timelineSelection = useTimelineStore((s) => s.selection);
  const timelines = useTimelineStore((s) => s.timelines);
  const events = useTimelineStore((s) => s.events);
  const selection = boardSelection ?? timelineSelection;
  const multi = useWorkspaceStore((s) => s.multiSelect);
  const books = useWorkspaceStore((s) => s.books);
  const chapters = useWorkspaceStore((s) => s.chapters);
  const scenes = useWorkspaceStore((s) => s.scenes);
  const [tab, setTab] = useState<"project" | "selection">("project");
  const [baseDir, setBaseDir] = useState("");

  useEffect(() => {
    if (!project) return;
    canonCommands.getProjectBaseDir(project.project_id).then(setBaseDir, () => setBaseDir(""));
  }, [project?.project_id]);
  useEffect(() => setTab(selection ? "selection" : "project"), [selection?.id, selection === null]);

  const multiScenes =
    multi.length > 1 && multi.every((m) => m.type === "scene")
      ? scenes.filter((s) => multi.some((m) => m.id === s.id))
      : null;
  let title = "Selection";
  let body = null;
  if (multiScenes && multiScenes.length > 1) {
    title = `${multiScenes.length} Scenes`;
    body = <MultiSceneInspector scenes={multiScenes} />;
  } else if (selection?.type === "book") {
    const book = books.find((b) => b.id === selection.id);
    title = "Book";
    body = book && <BookInspector key={book.id} book={book} baseDir={baseDir} />;
  } else if (selection?.type === "chapter") {
    const chapter = chapters.find((c) => c.id === selection.id);
    title = "Chapter";
    body = chapter && <ChapterInspector chapter={chapter} />;
  } else if (!boardSelection && selection?.type === "timeline") {
    const timeline = timelines.find((t) => t.id === selection.id);
    title = "Timeline";
    body = timeline && <TimelineInspector timeline={timeline} />;
  } else if (!boardSelection && selection?.type === "event") {
    const event = events.find((e) => e.id === selection.id);
    title = "Event";
    body = event && <EventInspector key={event.id} event={event} />;
  } else if (selection?.type === "scene") {
    const scene = scenes.find((s) => s.id === selection.id);
    title = "Scene";
    body = scene && <SceneInspector key={scene.id} scene={scene} />;
  }

  return (
    <aside className="workspace-sidebar" aria-label="Workspace sidebar">
      <div className="workspace-sidebar__tabs">
        <div className="workspace-sidebar__tablist" role="tablist" aria-label="Sidebar">
          <button
            type="button"
            role="tab"
            aria-selected={tab === "project"}
            onClick={() => setTab("project")}
          >
            Project
          </button>
          {selection && (
            <button
              type="button"
              role="tab"
              aria-selected={tab === "selection"}
              onClick={() => setTab("selection")}
            >
              {title}
            </button>
          )}
        </div>
        <span className="workspace__spacer" />
        <button
          type="button"
          className="icon-button"
          title="Collapse sidebar"
          aria-label="Collapse sidebar"
          onClick={() => useNavigationStore.getState().setSidebarOpen(false)}
        >
          »
        </button>
      </div>
      <div className="workspace-sidebar__body">
        {tab === "project" || !selection ? (
          <ProjectOverview onOpenSelection={() => setTab("selection")} />
        ) : (
          body
        )}
      </div>
    </aside>
  );
}
