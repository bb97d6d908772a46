// The root view of every main or secondary window.
import { useEffect, useState, type ReactNode } from "react";
import { PlatformFrame, answerWindowRequests, windowLabel } from "../platform";
import { EditorPage } from "../manuscript/editor/EditorPage";
import { NotesPage } from "../manuscript/notes/NotesPage";
import { ReaderView } from "../manuscript/reader/ReaderView";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { SettingsPage } from "../settings/SettingsPage";
import { useSettingsStore } from "../settings/settingsStore";
import { SetupWizard } from "../settings/wizard/SetupWizard";
import { useProjectStore } from "../store/projectStore";
import { HistoryPage } from "../store/history/HistoryPage";
import { SnapshotDialog } from "../store/SnapshotDialog";
import { KeptAsideDialog } from "../store/KeptAsideDialog";
import { OpeningNotice } from "../store/OpeningNotice";
import { ProjectErrorNotice } from "../store/ProjectErrorNotice";
import { SavedCopyNotice } from "../store/SavedCopyNotice";
import { RecoveryNotice } from "../store/RecoveryNotice";
import { SyncConflictDialog } from "../store/SyncConflictDialog";
import { WelcomePage } from "../store/WelcomePage";
import { useAppearance } from "./appearance";
import { commands } from "./commands";
import { CrashProbe } from "./CrashProbe";
import { SkipLinks } from "./focus/SkipLinks";
import { usePageFocus } from "./focus/usePageFocus";
import { CHAT_PANEL_AVAILABLE, useLayoutStore } from "./layoutStore";
import { chatGivesWay, chatPlacement, useWidth } from "./panelLayout";
import {
  SNAPSHOT_CREATE,
  WORKSPACE_SEARCH_OPEN,
  openExportDialog,
  sendPageEvent,
  useMenuEvents,
} from "./menuEvents";
import { CHAT_PAGES, useNavigationStore } from "./navigationStore";
import { NavigationSidebar, OUTLINE_PREVIEW_NOTICE } from "./NavigationSidebar";
import { NotYetAvailable, UnavailableDialog } from "./NotYetAvailable";
import { ExportDialog } from "../export/ExportDialog";
import { usePreferencesStore } from "./preferencesStore";
import { answerProjectQueries } from "./projectQuery";
import { Toast } from "./Toast";
import { useToastStore } from "./toastStore";
import { UpdateDialog, UpdateToast } from "./updater/UpdateNotices";
import { useUpdateStore } from "./updater/updateStore";
import { useWalkthrough } from "./walkthrough/useWalkthrough";
import { ChatPanel } from "../chat/ChatPanel";
import { useEditorAiActions } from "../chat/editorActions";
import { OpenChatButton } from "../chat/OpenChatButton";
import { WorkspacePage } from "../manuscript/workspace/WorkspacePage";
import { useWorkspacePage } from "../manuscript/workspace/pageState";
import { CharactersPage } from "../world/CharactersPage";
import { ItemsPage } from "../world/ItemsPage";
import { LocationsPage } from "../world/LocationsPage";
import { WorldBuildingPage } from "../world/WorldBuildingPage";
import { RelationshipsPage } from "../world/relationships/RelationshipsPage";
import { TimelinePage } from "../world/timeline/TimelinePage";
import { t } from "./strings";
import { refreshMenuBar } from "../platform";
import "./shell.css";

// Pages of this build, and the titles of those still to come.
const PAGE_TITLES: Record<string, string> = {
  workspace: t("nav.workspace"),
  timeline: t("nav.timeline"),
  characters: t("nav.characters"),
  relationships: t("nav.relationships"),
  locations: t("nav.locations"),
  items: t("nav.items"),
  worldbuilding: t("nav.worldbuilding"),
  editor: t("nav.editor"),
  reader: t("nav.reader"),
  booknotes: t("nav.booknotes"),
  history: "Version History",
  settings: t("nav.settings"),
};

const BUILT_PAGES: Record<string, () => ReactNode> = {
  workspace: () => <WorkspacePage />,
  editor: () => <EditorPage />,
  history: () => <HistoryPage />,
  reader: () => <ReaderView />,
  booknotes: () => <NotesPage />,
  settings: () => <SettingsPage />,
  characters: () => <CharactersPage />,
  locations: () => <LocationsPage />,
  items: () => <ItemsPage />,
  worldbuilding: () => <WorldBuildingPage />,
  relationships: () => <RelationshipsPage />,
  timeline: () => <TimelinePage />,
};

async function startUp(): Promise<void> {
  const project = useProjectStore.getState();
  await project.loadRecentProjects();
  commands.cleanupOrphanWorkingDirs().catch((e) => console.error("Orphan cleanup failed:", e));
  if (windowLabel() !== "main") return;
  const state = useProjectStore.getState();
  const atQuit = state.recentProjects.find((p) => p.was_open_on_quit);
  if (!atQuit || state.activeProject) return;
  if (atQuit.tolvan_file_path && state.missingProjectIds.includes(atQuit.project_id)) {
    state.setPendingMissingProject(atQuit);
    return;
  }
  await state.restoreProject(atQuit);
  // Refused (another copy of the program has it open): the welcome page says why.
  if (useProjectStore.getState().activeProject) useNavigationStore.getState().setPage("workspace");
}

async function syncProjectMenu(): Promise<void> {
  try {
    await commands.setProjectMenuEnabled(useProjectStore.getState().activeProject !== null);
  } catch {
    // The menu keeps its state.
  }
  refreshMenuBar();
}

function useShortcuts(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || !event.shiftKey) return;
      const key = event.key.toLowerCase();
      if (key === "f") {
        event.preventDefault();
        const navigation = useNavigationStore.getState();
        if (navigation.currentPage === "workspace") sendPageEvent(WORKSPACE_SEARCH_OPEN);
        else {
          // Asked for in the page's own state, which it opens with: no wait for it to mount.
          navigation.setPage("workspace");
          if (useNavigationStore.getState().currentPage === "workspace")
            useWorkspacePage.getState().setSearchOpen(true);
        }
      } else if (key === "e") {
        event.preventDefault();
        openExportDialog();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}

function useStartUp(): void {
  useMenuEvents();
  useEffect(() => {
    void startUp();
    void useSettingsStore.getState().load();
    void syncProjectMenu();
    if (windowLabel() === "main") void useUpdateStore.getState().checkForUpdates({ silent: true });
    const onFocus = () => void syncProjectMenu();
    window.addEventListener("focus", onFocus);
    const stopQueries = answerProjectQueries(() => useProjectStore.getState().activeProject);
    const stopWindowRequests = answerWindowRequests();
    return () => {
      window.removeEventListener("focus", onFocus);
      stopQueries();
      stopWindowRequests();
    };
  }, []);
}

/** A held navigation while the outline preview waits is dropped with a notice. */
function useOutlinePreviewGuard(): void {
  const pending = useNavigationStore((s) => s.pendingNavTarget);
  useEffect(() => {
    if (pending === null || !useWorkspaceStore.getState().isOutlinePreviewActive) return;
    useToastStore.getState().show(OUTLINE_PREVIEW_NOTICE);
    useNavigationStore.getState().clearPendingNav();
  }, [pending]);
}

function Page({ page }: { page: string }) {
  const built = BUILT_PAGES[page];
  if (built) return built();
  const title = PAGE_TITLES[page];
  return title ? <NotYetAvailable title={title} /> : <WelcomePage />;
}

export function App() {
  useAppearance();
  useStartUp();
  useShortcuts();
  useOutlinePreviewGuard();
  useWalkthrough();
  useEditorAiActions();

  const page = useNavigationStore((s) => s.currentPage);
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  usePageFocus(page, projectId);
  const showSetupWizard = useNavigationStore((s) => s.showSetupWizard);
  const syncConflict = useProjectStore((s) => s.syncConflict);
  const settings = useSettingsStore((s) => s.settings);
  const settingsLoaded = useSettingsStore((s) => s.loaded);
  const hideChatPanel = usePreferencesStore((s) => s.hideChatPanel);
  const chatOpen = useLayoutStore((s) => s.chatPanelOpen);
  const chatWidth = useLayoutStore((s) => s.chatPanelWidth);
  const drawerShare = useLayoutStore((s) => s.chatDrawerShare);
  const [pageArea, areaWidth] = useWidth();
  const chatAt = chatPlacement(areaWidth, chatWidth);
  const contextOpen = useLayoutStore((s) => s.sceneContextOpen);
  const front = useLayoutStore((s) => s.front);
  const [snapshotOpen, setSnapshotOpen] = useState(false);

  useEffect(() => {
    const open = () => setSnapshotOpen(true);
    window.addEventListener(SNAPSHOT_CREATE, open);
    return () => window.removeEventListener(SNAPSHOT_CREATE, open);
  }, []);

  const confirmSnapshot = async (message: string) => {
    setSnapshotOpen(false);
    const store = useProjectStore.getState();
    await store.runBeforeSave();
    await store.createSnapshot(message);
    useToastStore.getState().show("Snapshot created");
  };

  let body;
  if (settingsLoaded && (showSetupWizard || !settings.setup_completed)) {
    body = (
      <SetupWizard
        onDone={() => {
          useNavigationStore.getState().setShowSetupWizard(false);
          void useSettingsStore.getState().load();
        }}
      />
    );
  } else if (!PAGE_TITLES[page]) {
    body = <WelcomePage />;
  } else {
    const chatHidden = !CHAT_PANEL_AVAILABLE || (hideChatPanel && settings.provider_type === "none");
    // Kept mounted while it gives way, so a turn and a draft go on behind the rail.
    const chatAside = page === "editor" && contextOpen && chatGivesWay(areaWidth, chatAt, front);
    const chatState = chatHidden ? "none" : chatOpen && !chatAside ? "open" : "closed";
    const chatShown = projectId !== null && !chatHidden && CHAT_PAGES.has(page);
    body = (
      <div className="layout">
        <SkipLinks chat={chatShown} />
        <NavigationSidebar />
        <div
          className="page-area"
          ref={pageArea}
          data-chat={chatState}
          data-chat-mode={chatState === "open" ? chatAt.mode : undefined}
        >
          <div className="page-area__page" data-region="page">
            <Page page={page} />
          </div>
          {projectId && !chatHidden && chatOpen && (
            <aside
              className={`chat-panel chat-panel--${chatAt.mode}`}
              style={
                chatAt.mode === "side"
                  ? { width: chatAt.width }
                  : { height: `${Math.round(drawerShare * 100)}%` }
              }
              hidden={!CHAT_PAGES.has(page) || chatAside}
              aria-label="Chat"
              data-region="chat"
            >
              <ChatPanel projectId={projectId} placement={chatAt} />
            </aside>
          )}
          {projectId && !chatHidden && (!chatOpen || chatAside) && CHAT_PAGES.has(page) && (
            <div className="chat-rail" data-region="chat">
              <OpenChatButton />
            </div>
          )}
        </div>
        {snapshotOpen && (
          <SnapshotDialog
            onConfirm={(m) => void confirmSnapshot(m)}
            onCancel={() => setSnapshotOpen(false)}
          />
        )}
        {syncConflict && <SyncConflictDialog />}
      </div>
    );
  }

  return (
    <PlatformFrame>
      <CrashProbe />
      {body}
      <Toast />
      <RecoveryNotice />
      <OpeningNotice />
      <SavedCopyNotice />
      <ProjectErrorNotice />
      <KeptAsideDialog />
      <UpdateToast />
      <UpdateDialog />
      <UnavailableDialog />
      <ExportDialog />
    </PlatformFrame>
  );
}
