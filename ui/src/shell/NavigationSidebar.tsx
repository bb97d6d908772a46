// The column of pages beside every page but the welcome page.
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { useProjectStore } from "../store/projectStore";
import { Icon, type IconName } from "./Icon";
import { useNavigationStore } from "./navigationStore";
import { closeActiveProject, inTurn } from "./projectActions";
import { type StringKey, t } from "./strings";
import { useToastStore } from "./toastStore";

export const OUTLINE_PREVIEW_NOTICE = "Accept or dismiss the outline preview first";

type Entry = { page: string; icon: IconName; label: StringKey; desc?: StringKey };

const entry = (page: string, icon: IconName, hasDesc = true): Entry => ({
  page,
  icon,
  label: `nav.${page}` as StringKey,
  desc: hasDesc ? (`nav.${page}Desc` as StringKey) : undefined,
});

const WRITING = [entry("workspace", "workspace"), entry("editor", "editor"), entry("reader", "reader")];
const CANON = [
  entry("characters", "characters"),
  entry("relationships", "relationships"),
  entry("locations", "locations"),
  entry("items", "items"),
  entry("worldbuilding", "worldbuilding"),
  entry("timeline", "timeline"),
];
const NOTES = [entry("booknotes", "booknotes")];

export async function leaveToProjects(): Promise<void> {
  if (useWorkspaceStore.getState().isOutlinePreviewActive) {
    useToastStore.getState().show(OUTLINE_PREVIEW_NOTICE);
    return;
  }
  await inTurn(async () => {
    if (await closeActiveProject()) useNavigationStore.getState().setPage("welcome");
  });
}

function NavButton({ item, current }: { item: Entry; current: string }) {
  const setPage = useNavigationStore((s) => s.setPage);
  const tooltip = item.desc ? `${t(item.label)} — ${t(item.desc)}` : t(item.label);
  return (
    <button
      type="button"
      className="nav__entry"
      aria-current={current === item.page ? "page" : undefined}
      aria-label={t(item.label)}
      title={tooltip}
      onClick={() => setPage(item.page)}
    >
      <Icon name={item.icon} />
    </button>
  );
}

export function NavigationSidebar() {
  const current = useNavigationStore((s) => s.currentPage);
  const hasProject = useProjectStore((s) => s.activeProject !== null);
  return (
    <nav className="nav" aria-label="Pages" data-region="nav">
      <button
        type="button"
        className="nav__entry"
        aria-label={t("nav.projects")}
        title={t("nav.projects")}
        onClick={() => void leaveToProjects()}
      >
        <Icon name="folder" />
      </button>
      {hasProject && (
        <>
          <hr className="nav__divider" />
          {WRITING.map((e) => (
            <NavButton key={e.page} item={e} current={current} />
          ))}
          <hr className="nav__divider" />
          <div className="nav__group" role="group" aria-label="Story Canon">
            <span className="nav__group-label">Story Canon</span>
            {CANON.map((e) => (
              <NavButton key={e.page} item={e} current={current} />
            ))}
          </div>
          <hr className="nav__divider" />
          {NOTES.map((e) => (
            <NavButton key={e.page} item={e} current={current} />
          ))}
        </>
      )}
      <div className="nav__spacer" />
      <NavButton item={entry("settings", "settings", false)} current={current} />
    </nav>
  );
}
