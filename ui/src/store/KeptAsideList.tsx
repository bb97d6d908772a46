// Work that openings kept aside because the project file they opened lacked
// it: when, why and what, each entry opened to compare and restore. Only the
// writer removes it, and is asked first.
import { useEffect, useState } from "react";
import { DeleteKeptWorkDialog } from "./DeleteKeptWorkDialog";
import { useKeptAsideStore } from "./keptAsideStore";
import { keptWhen, reasonSentence, restoredLine, whatLines } from "./keptAsideText";
import type { KeptAside } from "./types";

export function KeptAsideList() {
  const kept = useKeptAsideStore((s) => s.entries);
  const told = useKeptAsideStore((s) => s.told);
  const [deleting, setDeleting] = useState<KeptAside | null>(null);
  useEffect(() => void useKeptAsideStore.getState().load(), []);

  if (kept.length === 0) return null;
  const store = useKeptAsideStore.getState();
  return (
    <section className="recent kept" aria-labelledby="kept-title">
      <h2 id="kept-title" className="recent__title">
        Kept-Aside Work
      </h2>
      <ul className="recent__list">
        {kept.map((entry) => {
          const name = entry.name || "Unnamed project";
          const restored = restoredLine(entry);
          return (
            <li key={entry.folder} className="recent__entry kept__entry">
              <button type="button" className="recent__open" onClick={() => void store.view(entry.folder)}>
                <span className="recent__name">{name}</span>
                <span className="recent__meta">
                  {keptWhen(entry.kept_at)} · {reasonSentence(entry.reason)}
                </span>
                {whatLines(entry).map((line) => (
                  <span key={line} className="kept__what">
                    {line}
                  </span>
                ))}
                {restored && <span className="kept__restored">{restored}</span>}
              </button>
              <button type="button" className="button" onClick={() => void store.openFolder(entry.folder)}>
                Open Folder
              </button>
              <button
                type="button"
                className="button button--danger"
                aria-label={`Delete kept work of ${name}`}
                onClick={() => setDeleting(entry)}
              >
                Delete
              </button>
              {told?.folder === entry.folder && (
                <p className="kept__told" role="status">
                  {told.text}
                </p>
              )}
            </li>
          );
        })}
      </ul>
      {deleting && <DeleteKeptWorkDialog entry={deleting} onClose={() => setDeleting(null)} />}
    </section>
  );
}
