import { t } from "../shell/strings";
import { relativeDay } from "./relativeDay";
import type { RecentProject } from "./types";

type Props = {
  projects: RecentProject[];
  missingIds: string[];
  onOpen: (entry: RecentProject) => void;
  onRemove: (entry: RecentProject) => void;
};

export function RecentList({ projects, missingIds, onOpen, onRemove }: Props) {
  return (
    <section className="recent" aria-labelledby="recent-title">
      <h2 id="recent-title" className="recent__title">
        {t("welcome.recentWorkspaces")}
      </h2>
      {projects.length === 0 ? (
        <p className="recent__empty">{t("welcome.noRecent")}</p>
      ) : (
        <ul className="recent__list">
          {projects.map((entry) => {
            const missing = entry.tolvan_file_path !== null && missingIds.includes(entry.project_id);
            return (
              <li key={entry.project_id} className="recent__entry">
                <button type="button" className="recent__open" onClick={() => onOpen(entry)}>
                  <span className="recent__label">
                    <span className="recent__name">{entry.name}</span>
                    {entry.tolvan_file_path && (
                      <span className="recent__file" title={entry.tolvan_file_path}>
                        {entry.tolvan_file_path}
                      </span>
                    )}
                  </span>
                  <span className="recent__meta">
                    {relativeDay(entry.last_opened)}
                    {!entry.tolvan_file_path && <span className="badge badge--warning">Unsaved</span>}
                    {missing && <span className="badge badge--error">Missing</span>}
                  </span>
                </button>
                <button
                  type="button"
                  className="recent__remove"
                  title="Remove from recent projects"
                  aria-label={`Remove ${entry.name}`}
                  onClick={() => onRemove(entry)}
                >
                  ×
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
