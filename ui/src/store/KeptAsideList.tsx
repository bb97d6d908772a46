// Work that openings kept aside because the project file they opened lacked
// it: where it is, when, how much. Only the writer removes it.
import { useCallback, useEffect, useState } from "react";
import { askDialog } from "../platform";
import { commands } from "../shell/commands";
import { countOf } from "../shell/plural";
import { projectErrorSentence } from "./projectErrors";
import { useProjectStore } from "./projectStore";
import { relativeDay } from "./relativeDay";
import type { KeptAside } from "./types";

export function KeptAsideList() {
  const [kept, setKept] = useState<KeptAside[]>([]);
  const fail = (failure: unknown) => useProjectStore.getState().setError(projectErrorSentence(failure));
  const load = useCallback(async () => {
    try {
      setKept(await commands.listKeptAside());
    } catch {
      setKept([]);
    }
  }, []);
  useEffect(() => void load(), [load]);

  const openFolder = async (entry: KeptAside) => {
    try {
      await commands.openKeptAside(entry.folder);
    } catch (failure) {
      fail(failure);
    }
  };
  const remove = async (entry: KeptAside) => {
    const question = `Delete the work kept aside from “${entry.name || "a project"}”? This cannot be undone.`;
    let yes: boolean;
    try {
      yes = await askDialog(question, { title: "Delete Kept Work", kind: "warning" });
    } catch {
      yes = window.confirm(question);
    }
    if (!yes) return;
    try {
      await commands.deleteKeptAside(entry.folder);
    } catch (failure) {
      fail(failure);
    }
    await load();
  };

  if (kept.length === 0) return null;
  return (
    <section className="recent kept" aria-labelledby="kept-title">
      <h2 id="kept-title" className="recent__title">
        Kept-Aside Work
      </h2>
      <ul className="recent__list">
        {kept.map((entry) => (
          <li key={entry.folder} className="recent__entry kept__entry">
            <span className="recent__open">
              <span className="recent__name">{entry.name || "Unnamed project"}</span>
              <span className="recent__meta">
                {relativeDay(entry.kept_at)} · {countOf(entry.scenes, "scene")}
              </span>
              <span className="kept__folder" title={entry.folder}>
                {entry.folder}
              </span>
            </span>
            <button type="button" className="button" onClick={() => void openFolder(entry)}>
              Open Folder
            </button>
            <button
              type="button"
              className="button button--danger"
              aria-label={`Delete kept work of ${entry.name}`}
              onClick={() => void remove(entry)}
            >
              Delete
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
