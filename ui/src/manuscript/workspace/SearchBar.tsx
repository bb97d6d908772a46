// The workspace search bar and its result list.
import { useEffect, useRef, useState } from "react";
import { commands } from "../../shell/commands";
import { countOf } from "../../shell/plural";
import { useWorkspaceStore } from "../workspaceStore";
import { openInEditor, projectId } from "./actions";
import { pickBook } from "./BookTabs";
import { useCanonNames } from "./canonNames";
import { useWorkspacePage } from "./pageState";
import { TypeIcon } from "./TypeIcon";
import { typeInfo } from "./rules";
import { highlightParts, localResults, type ManuscriptHit, mergeResults, type SearchResult } from "./search";

export const SEARCH_WAIT_MS = 200;

function pick(result: SearchResult, query: string): void {
  const page = useWorkspacePage.getState();
  page.setSearchOpen(false);
  if (result.type === "manuscript") return openInEditor({ type: "scene", id: result.id }, query);
  const s = useWorkspaceStore.getState();
  const book = s.bookForChapter(result.chapterId);
  if (book) pickBook(book.id);
  page.expand(result.chapterId);
  s.select({ type: result.type === "chapter" ? "chapter" : "scene", id: result.id });
  setTimeout(() => {
    const selector =
      result.type === "chapter" ? `[data-chapter-id="${result.id}"]` : `[data-scene-id="${result.id}"]`;
    document
      .querySelector(selector)
      ?.scrollIntoView({ behavior: "smooth", block: "nearest", inline: "center" });
  }, 100);
}

export function SearchBar() {
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<SearchResult[] | null>(null);
  const [active, setActive] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  const close = () => useWorkspacePage.getState().setSearchOpen(false);

  useEffect(() => {
    let stale = false;
    const timer = setTimeout(async () => {
      if (query.trim() === "") return setResults(null);
      const s = useWorkspaceStore.getState();
      const canon = useCanonNames.getState();
      const names = {
        characters: new Map(canon.characters.map((c) => [c.id, c.name])),
        locations: new Map(canon.locations.map((l) => [l.id, l.name])),
      };
      const local = localResults(query, s.chapters, s.scenes, names);
      let hits: ManuscriptHit[] = [];
      try {
        hits = await commands.searchManuscripts<ManuscriptHit>(projectId(), query);
      } catch {
        // The local results alone.
      }
      if (stale) return;
      const latest = useWorkspaceStore.getState();
      setResults(mergeResults(local, hits, latest.chapters, latest.scenes));
      setActive(0);
    }, SEARCH_WAIT_MS);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [query]);

  useEffect(() => {
    list.current?.children[active]?.scrollIntoView({ block: "nearest" });
  }, [active]);

  return (
    <div className="workspace-search" role="search">
      <input
        // Focused as it appears: a delay would drop the letters typed right after the shortcut.
        autoFocus
        className="input"
        placeholder="Search scenes, chapters, manuscripts…"
        aria-label="Search scenes, chapters, manuscripts"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") close();
          if (!results?.length) return;
          if (e.key === "ArrowDown") setActive((a) => Math.min(results.length - 1, a + 1));
          if (e.key === "ArrowUp") setActive((a) => Math.max(0, a - 1));
          if (e.key === "Enter") pick(results[active]!, query);
        }}
      />
      <button type="button" className="icon-button" aria-label="Clear search" onClick={() => setQuery("")}>
        ×
      </button>
      <button type="button" className="button button--small" aria-label="Close search" onClick={close}>
        Esc
      </button>
      {results && (
        <div className="workspace-search__results">
          {results.length === 0 ? (
            <p className="muted">No results for &quot;{query}&quot;</p>
          ) : (
            <>
              <p className="muted">{countOf(results.length, "result")}</p>
              <ul ref={list} role="listbox" aria-label="Search results">
                {results.map((r, i) => {
                  const type = r.sceneType ? typeInfo(r.sceneType) : null;
                  return (
                    <li
                      key={`${r.type}:${r.id}`}
                      role="option"
                      aria-selected={i === active}
                      className="search-result"
                      onMouseEnter={() => setActive(i)}
                      onClick={() => pick(r, query)}
                    >
                      <span className="search-result__label">{r.label}</span>
                      {r.type === "manuscript" ? (
                        <span>
                          <TypeIcon name="icon-doc-text" /> Manuscript
                        </span>
                      ) : (
                        type &&
                        type.value !== "none" && (
                          <span>
                            <TypeIcon name={type.icon} /> {type.label}
                          </span>
                        )
                      )}
                      <span className="muted">{r.field}</span>
                      <span className="search-result__snippet">
                        {highlightParts(r.snippet, query).map((p, j) =>
                          p.hit ? <mark key={j}>{p.text}</mark> : <span key={j}>{p.text}</span>,
                        )}
                      </span>
                      <span className="muted">
                        {r.type === "manuscript"
                          ? r.title
                          : [r.povName, r.locationName].filter(Boolean).join(" · ")}
                      </span>
                    </li>
                  );
                })}
              </ul>
            </>
          )}
        </div>
      )}
    </div>
  );
}
