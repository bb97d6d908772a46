// The guided tour of the main window: seven steps, started once for a new
// user on the workspace page and replayed from the Help menu.
import { type Driver, driver, type DriveStep } from "driver.js";
// Before the tour's own sheet, which our theme colours override by weight.
import "./walkthrough.css";
import "driver.js/dist/driver.css";
import { useEffect, useRef } from "react";
import { askDialog } from "../../platform";
import { useSettingsStore } from "../../settings/settingsStore";
import { useProjectStore } from "../../store/projectStore";
import { focusLost } from "../focus/layers";
import { focusPageRegion } from "../focus/regions";
import { CHAT_PANEL_AVAILABLE, useLayoutStore } from "../layoutStore";
import { useNavigationStore } from "../navigationStore";

const AUTO_START_MS = 600;
const nav = (label: string) => `nav[aria-label="Pages"] [aria-label="${label}"]`;

function steps(tour: () => Driver | null, openedChat: () => void): DriveStep[] {
  const step = (
    element: string | undefined,
    title: string,
    description: string,
    side: "left" | "right",
    align: "start" | "end" = "start",
  ): DriveStep => ({
    element,
    popover: { title, description, side, align },
  });
  const list = [
    step(
      nav("Workspace"),
      "Workspace",
      "Your story's home base. Organise chapters and scenes as draggable cards, reorder them freely, and switch to overview view to see the narrative arc at a glance.<br><br>Manage your timelines and events in the timeline panel.",
      "right",
    ),
    step(
      nav("Editor"),
      "Editor",
      "Ready to write? Open any scene and start writing in the distraction-free editor. Your work saves automatically - just write.",
      "right",
    ),
    step(
      nav("Reader"),
      "Reader",
      "Preview your story as a reader would see it. Useful for proof-reading, writing notes and getting a feel for the pacing.",
      "right",
    ),
    step(
      'nav[aria-label="Pages"] [role="group"][aria-label="Story Canon"]',
      "Story Canon",
      "Build up the people, places, relationships, items and world behind your story. Add as much or as little as you need, and keep important details together as your story grows. <br><br>If you use the AI Assistant, it can also use this information to understand your story.",
      "right",
    ),
    step(
      nav("Notes"),
      "Notes",
      "Not sure where to start? Use Notes as a scratch pad for rough ideas, research, plot threads, or anything else you want to explore before committing it to your story.",
      "right",
    ),
    // Until the chat exists its step stands in the middle of the window.
    step(
      CHAT_PANEL_AVAILABLE ? ".chat-panel" : undefined,
      "AI Assistant",
      "Chat with an AI that knows your story. Brainstorm ideas, request character-aware dialogue, or ask plot questions. <br><br>Use <strong>@mentions</strong> to pull in canon data.",
      "left",
    ),
    step(
      nav("Settings"),
      "Settings",
      "Choose your AI provider and model, configure embedding settings, and adjust editor preferences. You can switch providers anytime.",
      "right",
      "end",
    ),
  ];
  // Moving on from "Notes" opens the chat panel first, so the next step has
  // something to show; the tour closes it again when it ends.
  list[4]!.popover!.onNextClick = () => {
    const layout = useLayoutStore.getState();
    if (CHAT_PANEL_AVAILABLE && !layout.chatPanelOpen) {
      layout.setChatPanelOpen(true);
      openedChat();
      setTimeout(() => tour()?.moveNext(), 300);
    } else tour()?.moveNext();
  };
  return list;
}

export function useWalkthrough(importWizardOpen = false): { startTour: () => void } {
  const tour = useRef<Driver | null>(null);
  const attempted = useRef(false);
  const openedChat = useRef(false);

  const finish = () => {
    delete document.body.dataset.tourStep;
    tour.current?.destroy();
    tour.current = null;
    // The focus went with the tour's popover: the writer goes on in the page the tour showed.
    if (focusLost()) focusPageRegion();
    if (openedChat.current) useLayoutStore.getState().setChatPanelOpen(false);
    openedChat.current = false;
    useNavigationStore.getState().setWalkthroughRunning(false);
    void useSettingsStore.getState().save({ walkthrough_completed: true });
    useNavigationStore.getState().setShowWalkthrough(false);
  };

  const startTour = () => {
    if (tour.current) return;
    const navigation = useNavigationStore.getState();
    if (navigation.currentPage !== "workspace") navigation.setPage("workspace");
    const d = driver({
      showProgress: true,
      progressText: "{{current}} of {{total}}",
      nextBtnText: "Next",
      prevBtnText: "Back",
      doneBtnText: "Done",
      allowClose: true,
      overlayClickBehavior: () => {},
      popoverClass: "tolvan-tour",
      // The step that has finished moving in, and so takes the arrow keys: the tour
      // ignores keys while it moves. Scripts and tests wait for it rather than for a time.
      onHighlightStarted: () => delete document.body.dataset.tourStep,
      // The tour puts the focus on its close button; Enter should go on, as Next or Done.
      onHighlighted: (_el, _step, { driver: drv }) => {
        document.querySelector<HTMLButtonElement>(".tolvan-tour .driver-popover-next-btn")?.focus();
        document.body.dataset.tourStep = String(drv.getActiveIndex() ?? "");
      },
      steps: steps(
        () => tour.current,
        () => (openedChat.current = true),
      ),
      onDestroyStarted: async (_el, _step, { driver: drv }) => {
        if (drv.isLastStep()) return finish();
        if (await askDialog("Are you sure you want to end the walkthrough?", { title: "Walkthrough" }))
          finish();
      },
    });
    tour.current = d;
    useNavigationStore.getState().setWalkthroughRunning(true);
    setTimeout(() => d.drive(), 400);
  };

  const loaded = useSettingsStore((s) => s.loaded);
  const completed = useSettingsStore((s) => s.settings.walkthrough_completed);
  const hasProject = useProjectStore((s) => s.activeProject !== null);
  const page = useNavigationStore((s) => s.currentPage);
  const ready = loaded && !completed && hasProject && !importWizardOpen && page === "workspace";
  useEffect(() => {
    if (attempted.current || !ready) return;
    attempted.current = true;
    const timer = setTimeout(startTour, AUTO_START_MS);
    return () => clearTimeout(timer);
  }, [ready]);

  const replay = useNavigationStore((s) => s.showWalkthrough);
  useEffect(() => {
    if (replay && hasProject) startTour();
  }, [replay, hasProject]);

  useEffect(
    () => () => {
      delete document.body.dataset.tourStep;
      tour.current?.destroy();
      useNavigationStore.getState().setWalkthroughRunning(false);
    },
    [],
  );
  return { startTour };
}
