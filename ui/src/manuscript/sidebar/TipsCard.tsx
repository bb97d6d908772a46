import { useEffect, useState } from "react";
import { useNavigationStore } from "../../shell/navigationStore";
import { TIPS } from "../../shell/walkthrough/tips";
import { openInEditor } from "../workspace/actions";
import { isFrontMatter } from "../workspace/rules";
import { useWorkspaceStore } from "../workspaceStore";
import { Icon } from "../../shell/Icon";

function nextIndex(key: string): number {
  const stored = sessionStorage.getItem(key);
  const index = stored === null ? 0 : (parseInt(stored, 10) + 1) % TIPS.length;
  const safe = Number.isNaN(index) ? 0 : index;
  sessionStorage.setItem(key, String(safe));
  return safe;
}

function follow(target: string): void {
  if (target !== "editor:first-scene") return useNavigationStore.getState().setPage(target);
  const s = useWorkspaceStore.getState();
  const regular = new Set(s.chapters.filter((c) => !isFrontMatter(c)).map((c) => c.id));
  const first = s.scenes.find((x) => regular.has(x.chapter_id));
  if (first) openInEditor({ type: "scene", id: first.id });
}

export function TipsCard({ projectId }: { projectId: string }) {
  const dismissKey = `tips-dismissed-${projectId}`;
  const indexKey = `getting-started-idx-${projectId}`;
  const [dismissed, setDismissed] = useState(() => localStorage.getItem(dismissKey) === "1");
  const [index, setIndex] = useState(0);
  useEffect(() => setIndex(nextIndex(indexKey)), [indexKey]);
  if (dismissed) return null;
  const tip = TIPS[index]!;
  return (
    <section className="tips-card" aria-label="Discover Tolvan">
      <div className="tips-card__bar">
        <span className="tips-card__title">
          <Icon name="lightbulb" size={15} /> Discover Tolvan
        </span>
        <span className="muted">
          {index + 1} / {TIPS.length}
        </span>
        <button
          type="button"
          className="icon-button"
          title="Dismiss tips"
          aria-label="Dismiss tips"
          onClick={() => {
            localStorage.setItem(dismissKey, "1");
            setDismissed(true);
          }}
        >
          ×
        </button>
      </div>
      <span className="badge">{tip.badge}</span>
      <h3 className="tips-card__title">{tip.title}</h3>
      <p className="tips-card__text">{tip.text}</p>
      <div className="tips-card__footer">
        {tip.link && (
          <button type="button" className="link-button" onClick={() => follow(tip.link!.target)}>
            {tip.link.label} ↗
          </button>
        )}
        <button
          type="button"
          className="icon-button"
          title="Next tip"
          aria-label="Next tip"
          onClick={() => {
            const next = (index + 1) % TIPS.length;
            sessionStorage.setItem(indexKey, String(next));
            setIndex(next);
          }}
        >
          →
        </button>
      </div>
    </section>
  );
}
