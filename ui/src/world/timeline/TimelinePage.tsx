// The full timeline page: one timeline at a time, as a knowledge matrix of its
// pinned characters against its events, or on a chronological spine.
import { useEffect, useState } from "react";
import { Overlay } from "../../shell/focus/Overlay";
import { useProjectStore } from "../../store/projectStore";
import { ChronologicalView } from "./ChronologicalView";
import { KnowledgeMatrix } from "./KnowledgeMatrix";
import { useTimelineStore } from "./timelineStore";
import "./timeline.css";

const VIEW_KEY = "timeline-page-view";
const ACTIVE_KEY = "timeline-page-active-id";

const read = (key: string) => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};
const write = (key: string, value: string) => {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Kept for this session only.
  }
};

export function TimelinePage() {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? "");
  const timelines = useTimelineStore((s) => s.timelines);
  const isLoading = useTimelineStore((s) => s.isLoading);
  const [view, setViewState] = useState(() =>
    read(VIEW_KEY) === "chronological" ? "chronological" : "matrix",
  );
  const [activeId, setActiveIdState] = useState(() => read(ACTIVE_KEY));
  const [naming, setNaming] = useState<string | null>(null);

  useEffect(() => {
    if (projectId) void useTimelineStore.getState().loadTimeline(projectId);
  }, [projectId]);

  const sorted = [...timelines].sort((a, b) => a.sort_order - b.sort_order);
  const shown = sorted.find((t) => t.id === activeId) ?? sorted[0] ?? null;
  useEffect(() => {
    if (shown && shown.id !== activeId) setActive(shown.id);
  }, [shown?.id]);

  const setView = (v: "matrix" | "chronological") => {
    setViewState(v);
    write(VIEW_KEY, v);
  };
  function setActive(id: string) {
    setActiveIdState(id);
    write(ACTIVE_KEY, id);
  }
  const addTimeline = async () => {
    const name = (naming ?? "").trim();
    if (name === "") return;
    setNaming(null);
    const made = await useTimelineStore.getState().addTimeline(projectId, name);
    if (made) setActive(made.id);
  };

  if (isLoading && timelines.length === 0)
    return (
      <div className="tl-page">
        <p className="muted">Loading timeline...</p>
      </div>
    );

  return (
    <div className="tl-page">
      <header className="tl-page__header">
        <div className="segmented" role="tablist" aria-label="View">
          <button
            type="button"
            role="tab"
            aria-selected={view === "matrix"}
            onClick={() => setView("matrix")}
          >
            Knowledge Matrix
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={view === "chronological"}
            onClick={() => setView("chronological")}
          >
            Chronological
          </button>
        </div>
        <select
          className="input tl-page__select"
          aria-label="Timeline"
          value={shown?.id ?? ""}
          onChange={(e) => setActive(e.target.value)}
        >
          {sorted.map((t) => (
            <option key={t.id} value={t.id}>
              {t.name}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="icon-button"
          title="Add new timeline"
          aria-label="Add new timeline"
          onClick={() => setNaming("")}
        >
          +
        </button>
      </header>
      {/* Takes the focus like any scrolled region, so the arrow keys scroll it too. */}
      <div
        className="tl-page__body"
        tabIndex={0}
        role="tabpanel"
        aria-label={view === "matrix" ? "Knowledge Matrix" : "Chronological"}
      >
        {view === "matrix" ? (
          <KnowledgeMatrix timeline={shown} />
        ) : (
          <ChronologicalView timeline={shown} onSwitch={setActive} />
        )}
      </div>
      {naming !== null && (
        <Overlay onBackdrop={() => setNaming(null)} onEscape={() => setNaming(null)}>
          <div className="dialog" role="dialog" aria-label="New Timeline">
            <h2 className="dialog__title">New Timeline</h2>
            <label className="field">
              <span className="field__label">Timeline name</span>
              <input
                className="input"
                autoFocus
                value={naming}
                onChange={(e) => setNaming(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void addTimeline();
                  else if (e.key === "Escape") setNaming(null);
                }}
              />
            </label>
            <div className="dialog__buttons">
              <button type="button" className="button" onClick={() => setNaming(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="button button--primary"
                disabled={naming.trim() === ""}
                onClick={() => void addTimeline()}
              >
                Add
              </button>
            </div>
          </div>
        </Overlay>
      )}
    </div>
  );
}
