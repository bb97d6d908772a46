// What a window shows while no project is open in it.
import { type CSSProperties, type KeyboardEvent, useEffect, useRef, useState } from "react";
import { askDialog, invoke, messageDialog, openFileDialog } from "../platform";
import { focusLost } from "../shell/focus/layers";
import { focusRegion } from "../shell/focus/regions";
import { Icon, type IconName } from "../shell/Icon";
import { useNavigationStore } from "../shell/navigationStore";
import { PROJECT_FILTER, askProjectSavePath, openRecentHere } from "../shell/projectActions";
import { isOpenInAnotherWindow } from "../shell/projectQuery";
import { t } from "../shell/strings";
import { useUnavailableStore } from "../shell/unavailableStore";
import { commands, templateCommands } from "../shell/commands";
import { ImportWizard } from "../import/ImportWizard";
import { useImportStore } from "../import/importStore";
import { BrainstormView } from "../assist/BrainstormView";
import { TemplatePicker } from "../templates/TemplatePicker";
import type { TemplateMeta } from "../templates/types";
import { useSettingsStore } from "../settings/settingsStore";
import { ProjectNotFoundDialog } from "./ProjectNotFoundDialog";
import { projectErrorSentence } from "./projectErrors";
import { useProjectStore } from "./projectStore";
import { KeptAsideList } from "./KeptAsideList";
import { RecentList } from "./RecentList";
import { RemoveProjectDialog } from "./RemoveProjectDialog";
import type { RecentProject, UnsavedWork } from "./types";
import "./welcome.css";
import { keepTypingAhead, takeTypedAhead } from "../shell/typedAhead";

const FOCUS_DELAY_MS = 50;

type Card = { key: string; icon: IconName; color: string; title: string; lines: string[]; run: () => void };

export function WelcomePage() {
  const store = useProjectStore();
  const setPage = useNavigationStore((s) => s.setPage);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState("");
  const [missing, setMissing] = useState<RecentProject | null>(null);
  const [removing, setRemoving] = useState<{ entry: RecentProject; work: UnsavedWork } | null>(null);
  const [brainstorming, setBrainstorming] = useState(false);
  const [version, setVersion] = useState("");
  const nameField = useRef<HTMLInputElement>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [templatesLoading, setTemplatesLoading] = useState(false);
  const [templates, setTemplates] = useState<TemplateMeta[]>([]);
  const [chosenTemplate, setChosenTemplate] = useState<TemplateMeta | null>(null);

  const showNameField = () => {
    keepTypingAhead();
    setNaming(true);
    setTimeout(() => nameField.current?.focus(), FOCUS_DELAY_MS);
  };

  // The list is fetched at every opening; a failed fetch keeps the previous one.
  const openTemplates = () => {
    setPickerOpen(true);
    setTemplatesLoading(true);
    templateCommands
      .listTemplates<TemplateMeta>()
      .then(setTemplates, () => {})
      .finally(() => setTemplatesLoading(false));
  };

  const chooseTemplate = (entry: TemplateMeta) => {
    setPickerOpen(false);
    setNaming(false);
    setChosenTemplate(entry);
    setName("");
    setTimeout(() => nameField.current?.focus(), FOCUS_DELAY_MS);
  };

  const cancelNaming = () => {
    setNaming(false);
    setChosenTemplate(null);
    setName("");
  };
  // Cancelled from the keys or its button, the name row goes with the focus: the
  // card that opened it takes it back once it is shown again.
  const [giveBackTo, setGiveBackTo] = useState<string | null>(null);
  const dropNaming = () => {
    setGiveBackTo(chosenTemplate ? "template" : "new");
    cancelNaming();
  };
  useEffect(() => {
    if (!giveBackTo) return;
    setGiveBackTo(null);
    document.querySelector<HTMLElement>(`.welcome [data-card="${giveBackTo}"]`)?.focus();
  }, [giveBackTo]);

  const buildWithAi = async () => {
    const settings = useSettingsStore.getState();
    if (!settings.providerConnected) await settings.checkConnection();
    if (!useSettingsStore.getState().providerConnected) {
      const yes = await askDialog(
        "You need to connect an AI provider before using AI Chat. Would you like to open Settings?",
        { title: "AI Not Connected", kind: "info" },
      );
      if (yes) setPage("settings");
      return;
    }
    setBrainstorming(true);
  };

  useEffect(() => {
    void useProjectStore.getState().loadRecentProjects();
    invoke<string>("get_app_version").then(setVersion, () => {});
    const pendingMissing = useProjectStore.getState().pendingMissingProject;
    if (pendingMissing) {
      setMissing(pendingMissing);
      useProjectStore.getState().setPendingMissingProject(null);
    }
    // Shown at start, with nothing focused yet, the page starts at its first action.
    if (focusLost()) focusRegion("page");
    // Runs once, when the page opens.
  }, []);

  // The New commands of the menu act whenever they arrive, also while the page is open.
  const pendingAction = useNavigationStore((s) => s.pendingAction);
  useEffect(() => {
    if (!pendingAction) return;
    useNavigationStore.getState().setPendingAction(null);
    if (pendingAction === "new-workspace") showNameField();
    else if (pendingAction === "new-from-template") openTemplates();
    else void buildWithAi();
  }, [pendingAction]);

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || store.isLoading) return;
    const template = chosenTemplate;
    try {
      const project = template
        ? await store.createProjectFromTemplate(trimmed, template.id)
        : await store.createProject(trimmed);
      const path = await askProjectSavePath(template ? trimmed : project.name);
      if (path) await useProjectStore.getState().saveProjectAs(path);
      if (template) await useProjectStore.getState().loadRecentProjects();
    } catch (failure) {
      // Creation failures are already in the banner; later ones are put there too.
      if (!useProjectStore.getState().error)
        useProjectStore.getState().setError(projectErrorSentence(failure));
      return;
    }
    cancelNaming();
    setPage("workspace");
  };

  const openFlow = async (checkOthers: boolean) => {
    const path = await openFileDialog({ filters: [PROJECT_FILTER] });
    if (!path) return;
    if (checkOthers && (await isOpenInAnotherWindow(null, path))) return;
    try {
      await useProjectStore.getState().openProjectFromFile(path);
      setPage("workspace");
    } catch {
      // The banner shows the sentence.
    }
  };

  const openRecent = (entry: RecentProject) => openRecentHere(entry, setMissing);

  const removeRecent = async (shown: RecentProject) => {
    // A project open in another window is not removed from under it; the writer is told why.
    if (await isOpenInAnotherWindow(shown.project_id, shown.tolvan_file_path, { bringToFront: false })) {
      await messageDialog(
        `"${shown.name}" is open in another window. Close it there first, then remove it from this list.`,
        { title: "Remove Project" },
      );
      return;
    }
    window.focus();
    // The entry as the core holds it now: the list on screen may predate the
    // last save (a close still reloading it), and the question depends on it.
    await useProjectStore.getState().loadRecentProjects();
    const entry = useProjectStore.getState().recentProjects.find((p) => p.project_id === shown.project_id);
    if (!entry) return;
    const saved = entry.tolvan_file_path !== null;
    // Changes its file lacks are saved or discarded only by the writer's choice.
    let work: UnsavedWork | null = null;
    try {
      work = await commands.getUnsavedWork(entry.project_id);
    } catch {
      work = null;
    }
    if (saved && work?.changed && work.has_file) {
      setRemoving({ entry, work });
      return;
    }
    const question = saved
      ? `Remove "${entry.name}" from recent projects? The .tolvan file will not be deleted.`
      : `"${entry.name}" has never been saved to a file. Removing it will permanently delete your work. Continue?`;
    let yes: boolean;
    try {
      yes = await askDialog(
        question,
        saved
          ? { title: "Remove Project", kind: "info", yes: "Remove", no: "Cancel" }
          : {
              title: "Remove Project",
              kind: "warning",
              yes: "Delete Project",
              no: "Cancel",
              destructive: true,
            },
      );
    } catch {
      yes = window.confirm(question);
    }
    if (yes) await useProjectStore.getState().deleteProject(entry.project_id, saved ? undefined : "discard");
  };

  const onNameKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") void create();
    if (event.key === "Escape") dropNaming();
  };

  const cards: Card[] = [
    {
      key: "new",
      icon: "pen",
      color: "#a855f7",
      title: t("welcome.newWorkspace"),
      lines: ["A blank canvas for your next idea"],
      run: showNameField,
    },
    {
      key: "template",
      icon: "book",
      color: "#cd40a9",
      title: t("welcome.newFromTemplate"),
      lines: ["Three-act, hero's journey, mystery and more.", "A great starting point"],
      run: openTemplates,
    },
    {
      key: "import",
      icon: "folder",
      color: "#00b5d4",
      title: "Import a manuscript",
      lines: ["Bring in an existing draft and keep writing", "(.docx, .txt, .md, .pdf)"],
      run: () => useImportStore.getState().open(),
    },
    {
      key: "ai",
      icon: "ai",
      color: "#fbbf24",
      title: t("welcome.newFromAiChat"),
      lines: ["Describe your idea and let AI shape the outline for you"],
      run: () => void buildWithAi(),
    },
  ];

  const error = store.error;

  return (
    <main className="welcome">
      <button
        type="button"
        className="welcome__settings"
        aria-label="Settings"
        title="Settings"
        onClick={() => setPage("settings")}
      >
        <Icon name="settings" />
      </button>
      <div className="welcome__column">
        <header className="welcome__header">
          <img className="welcome__logo" src="/app-icon.svg" alt="" width={56} height={56} />
          <h1 className="welcome__title">{t("app.name")}</h1>
          <p className="welcome__subtitle">{t("welcome.subtitle")}</p>
        </header>

        {error && (
          <div className="banner banner--error" role="alert">
            <p className="banner__text">{error}</p>
            <div className="banner__buttons">
              {error.includes("newer version") && (
                <button
                  type="button"
                  className="button button--small"
                  onClick={() => {
                    store.clearError();
                    useUnavailableStore.getState().show("Check for Updates");
                  }}
                >
                  Check for Updates
                </button>
              )}
              {error.includes("could not be found") && (
                <button
                  type="button"
                  className="button button--small"
                  onClick={() => {
                    store.clearError();
                    void openFlow(false);
                  }}
                >
                  Open File
                </button>
              )}
              <button type="button" className="button button--small" onClick={store.clearError}>
                Dismiss
              </button>
            </div>
          </div>
        )}

        <div className="welcome__cards">
          {cards.map((card, i) =>
            card.key === "template" && chosenTemplate ? null : (
              <button
                type="button"
                key={card.key}
                data-card={card.key}
                // The page's first action is where the focus starts when it comes to the page.
                data-region-start={i === 0 ? "" : undefined}
                className="card"
                style={{ "--card-color": card.color } as CSSProperties}
                onClick={card.run}
              >
                <span className="card__icon">
                  <Icon name={card.icon} size={22} />
                </span>
                <span className="card__title">{card.title}</span>
                {card.lines.map((line) => (
                  <span key={line} className="card__line">
                    {line}
                  </span>
                ))}
              </button>
            ),
          )}
        </div>

        {(naming || chosenTemplate) && (
          <div className="new-project">
            {chosenTemplate && (
              <span className="welcome__template-badge">Template: {chosenTemplate.name}</span>
            )}
            <input
              ref={nameField}
              // Focused as it appears, so the letters typed right after Enter land in it.
              autoFocus
              className="input"
              aria-label="Project name"
              placeholder="Project name..."
              value={name}
              onChange={(e) => setName(e.target.value)}
              // What was typed before the field had the focus is its beginning.
              onFocus={() => {
                const typed = takeTypedAhead();
                if (typed) setName((now) => now + typed);
              }}
              onKeyDown={onNameKey}
            />
            <button
              type="button"
              className="button button--primary"
              disabled={name.trim() === "" || store.isLoading}
              onClick={() => void create()}
            >
              {store.isLoading ? "Creating..." : t("actions.create")}
            </button>
            <button type="button" className="button" onClick={dropNaming}>
              {t("actions.cancel")}
            </button>
          </div>
        )}

        <button type="button" className="welcome__open" onClick={() => void openFlow(true)}>
          <Icon name="folderOpen" size={18} />
          <span>
            {t("welcome.openWorkspace")}
            <span className="welcome__open-ext"> (.tolvan)</span>
          </span>
        </button>

        <RecentList
          projects={store.recentProjects}
          missingIds={store.missingProjectIds}
          onOpen={(entry) => void openRecent(entry)}
          onRemove={(entry) => void removeRecent(entry)}
        />

        <KeptAsideList />

        <p className="welcome__version" data-testid="app-version">
          {version}
        </p>
      </div>

      <ImportWizard />

      {pickerOpen && (
        <TemplatePicker
          templates={templates}
          loading={templatesLoading}
          onSelect={chooseTemplate}
          onClose={() => setPickerOpen(false)}
        />
      )}

      {removing && (
        <RemoveProjectDialog
          project={removing.entry}
          work={removing.work}
          onCancel={() => setRemoving(null)}
          onChoose={(choice) => {
            setRemoving(null);
            void useProjectStore.getState().deleteProject(removing.entry.project_id, choice);
          }}
        />
      )}

      {missing && (
        <ProjectNotFoundDialog
          project={missing}
          onCancel={() => setMissing(null)}
          onOpenWithoutFile={async () => {
            const entry = missing;
            setMissing(null);
            await useProjectStore.getState().openMissingProject(entry);
            if (useProjectStore.getState().activeProject) setPage("workspace");
          }}
          onLocate={async () => {
            const path = await openFileDialog({ filters: [PROJECT_FILTER] });
            if (!path) return;
            setMissing(null);
            try {
              await useProjectStore.getState().openProjectFromFile(path);
              setPage("workspace");
            } catch {
              // The banner shows the sentence.
            }
          }}
        />
      )}
      {brainstorming && <BrainstormView onClose={() => setBrainstorming(false)} />}
    </main>
  );
}
