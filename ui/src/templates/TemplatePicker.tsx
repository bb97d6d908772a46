// The modal list of project templates; choosing one hands it to the welcome page.
import { useState } from "react";
import { useDialog } from "../shell/focus/useDialog";
import "./templates.css";
import { t } from "../shell/strings";
import { previewCounts, type TemplateMeta } from "./types";

type Props = {
  templates: TemplateMeta[];
  loading: boolean;
  onSelect: (entry: TemplateMeta) => void;
  onClose: () => void;
};

export function TemplatePicker({ templates, loading, onSelect, onClose }: Props) {
  const [expanded, setExpanded] = useState<string | null>(null);
  const dialog = useDialog({ onEscape: onClose, initialFocus: (root) => root });

  const title = t("welcome.newFromTemplate") || "New from Template";

  return (
    <div className="overlay" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div
        ref={dialog}
        className="template-modal"
        role="dialog"
        aria-modal="true"
        aria-label="Choose a template"
        tabIndex={-1}
      >
        <header className="template-modal__header">
          <h2 className="template-modal__title">{title}</h2>
          <p className="template-modal__subtitle">
            Choose a starting point for your project. Every template is fully editable.
          </p>
        </header>
        <div className="template-modal__list">
          {loading ? (
            <p className="template-modal__loading">Loading templates...</p>
          ) : (
            templates.map((entry) => {
              const open = expanded === entry.id;
              return (
                <div key={entry.id} className={`template-card${open ? " template-card--expanded" : ""}`}>
                  <div className="template-card__top">
                    <button
                      type="button"
                      className="template-card__header"
                      aria-expanded={open}
                      onClick={() => setExpanded(open ? null : entry.id)}
                    >
                      <span className="template-card__info">
                        <span className="template-card__name">{entry.name}</span>
                        <span className="template-card__desc">{entry.description}</span>
                      </span>
                      <span
                        aria-hidden="true"
                        className={`template-card__chevron${open ? " template-card__chevron--open" : ""}`}
                      >
                        ›
                      </span>
                    </button>
                    <button
                      type="button"
                      className="button button--primary template-card__select"
                      onClick={() => onSelect(entry)}
                    >
                      Use
                    </button>
                  </div>
                  {open && (
                    <div className="template-card__details">
                      <div className="template-card__stats">
                        {previewCounts(entry.preview).map((line) => (
                          <span key={line} className="template-card__stat">
                            {line}
                          </span>
                        ))}
                      </div>
                      {entry.preview.features.length > 0 && (
                        <div className="template-card__features">
                          <span className="template-card__features-label">Features</span>
                          <ul className="template-card__features-list">
                            {entry.preview.features.map((feature) => (
                              <li key={feature}>{feature}</li>
                            ))}
                          </ul>
                        </div>
                      )}
                      {entry.tags.length > 0 && (
                        <div className="template-card__tags">
                          {entry.tags.map((tag) => (
                            <span key={tag} className="template-card__tag">
                              {tag}
                            </span>
                          ))}
                        </div>
                      )}
                    </div>
                  )}
                </div>
              );
            })
          )}
        </div>
        <footer className="template-modal__footer">
          <button type="button" className="button" onClick={onClose}>
            {t("actions.cancel")}
          </button>
        </footer>
      </div>
    </div>
  );
}
