// The relationships page's sidebar: the cast as chips, one character's
// connections and their changes over time, or one relationship in words.
import { useEffect, useRef, useState } from "react";
import { focusInside, focusLost } from "../../shell/focus/layers";
import type { Timeline, TimelineEvent } from "../timeline/types";
import type { Character, Relationship, RelationshipPhase } from "../types";
import { ChangeEditor } from "./ChangeEditor";
import { phasesByRelationship, type ShownRelationship } from "./phases";
import { initial, relationshipSentence, typeColor } from "./relationshipTypes";

export type SidebarProps = {
  characters: Character[];
  relationships: Relationship[];
  phases: RelationshipPhase[];
  shownById: Map<string, ShownRelationship>;
  events: TimelineEvent[];
  timelines: Timeline[];
  focused: Character | null;
  selected: Relationship | null;
  editMode: boolean;
  phaseIndex: number;
  editType: string | null;
  slider: number;
  onFocus: (id: string | null) => void;
  onSelect: (id: string | null) => void;
  onEdit: (on: boolean) => void;
  onPhaseIndex: (index: number) => void;
  onEditType: (type: string | null) => void;
  onDelete: (r: Relationship) => void;
  onNew: () => void;
  onCollapse: () => void;
  phaseActions: {
    add: (relationshipId: string) => Promise<void>;
    update: (id: string, type: string, label: string, start: string | null) => Promise<void>;
    remove: (id: string) => Promise<void>;
    reorder: (ids: string[]) => Promise<void>;
  };
};

export function RelationshipSidebar(p: SidebarProps) {
  const [search, setSearch] = useState("");
  const searchBox = useRef<HTMLInputElement>(null);
  const bodyBox = useRef<HTMLDivElement>(null);
  // A chip or card chosen by keyboard goes with the view it opened: the focus
  // goes on in the new view rather than back to the menu bar.
  const view = p.selected ? `r:${p.selected.id}` : p.focused ? `c:${p.focused.id}` : "";
  const shownView = useRef(view);
  useEffect(() => {
    if (shownView.current === view) return;
    shownView.current = view;
    if (focusLost() && bodyBox.current) focusInside(bodyBox.current);
  }, [view]);
  const byPhase = phasesByRelationship(p.phases);
  const name = (id: string) => p.characters.find((c) => c.id === id)?.name ?? null;
  const related = new Set(p.relationships.flatMap((r) => [r.character_a_id, r.character_b_id]));

  let body;
  if (p.selected) {
    const r = p.selected;
    const list = byPhase.get(r.id) ?? [];
    const phase = list[Math.min(p.phaseIndex, list.length - 1)];
    const type = p.editMode && p.editType ? p.editType : (phase?.type ?? r.type);
    body = (
      <div className="rel-detail">
        {!p.editMode && (
          <button type="button" className="link-button" onClick={() => p.onSelect(null)}>
            ← {p.focused ? "Connections" : "Back"}
          </button>
        )}
        <p
          className="rel-detail__sentence"
          style={{ color: typeColor(type) }}
          data-testid="relationship-sentence"
        >
          {relationshipSentence(
            name(r.character_a_id) ?? r.character_a_name,
            name(r.character_b_id) ?? r.character_b_name,
            type,
            r.label,
            r.bidirectional,
          )}
        </p>
        <ChangeEditor
          phases={list}
          events={p.events}
          timelines={p.timelines}
          readOnly={!p.editMode}
          selectedIndex={p.phaseIndex}
          onSelect={p.onPhaseIndex}
          onAdd={() => p.phaseActions.add(r.id)}
          onUpdate={p.phaseActions.update}
          onDelete={p.phaseActions.remove}
          onReorder={p.phaseActions.reorder}
          onEditType={p.onEditType}
        />
        <div className="row">
          {p.editMode ? (
            <button
              type="button"
              className="button button--primary button--small"
              onClick={() => {
                p.onEdit(false);
                p.onEditType(null);
              }}
            >
              Done
            </button>
          ) : (
            <>
              <button type="button" className="button button--small" onClick={() => p.onEdit(true)}>
                Edit
              </button>
              <button
                type="button"
                className="button button--small button--danger"
                onClick={() => p.onDelete(r)}
              >
                Delete
              </button>
            </>
          )}
        </div>
      </div>
    );
  } else if (p.focused) {
    const c = p.focused;
    const mine = p.relationships.filter((r) => r.character_a_id === c.id || r.character_b_id === c.id);
    body = (
      <div className="rel-character">
        <div className="row">
          <button
            type="button"
            className="icon-button"
            title="Back to overview"
            aria-label="Back to overview"
            onClick={() => p.onFocus(null)}
          >
            ←
          </button>
          <h3>{c.name}</h3>
          <span className="badge">{c.role}</span>
        </div>
        <h4 className="sidebar__heading">Connections {mine.length}</h4>
        {mine.length === 0 && <p className="muted">No connections yet</p>}
        {mine.map((r) => {
          const shown = p.shownById.get(r.id);
          const t = shown?.type ?? r.type;
          const l = shown?.label ?? r.label;
          const other = r.character_a_id === c.id ? r.character_b_id : r.character_a_id;
          return (
            <button key={r.id} type="button" className="rel-card-button" onClick={() => p.onSelect(r.id)}>
              <span className="rel-dot" style={{ background: typeColor(t) }} />
              <span className="rel-card-button__name">{name(other) ?? "?"}</span>
              <span className="muted">{l !== "" ? l : t}</span>
              {l !== "" && (
                <span className="rel-badge" style={{ color: typeColor(t), background: `${typeColor(t)}22` }}>
                  {t}
                </span>
              )}
            </button>
          );
        })}
        {mine.length > 0 && <h4 className="sidebar__heading">Timeline</h4>}
        {mine.map((r) => {
          const list = byPhase.get(r.id) ?? [];
          const segments = list.length > 0 ? list.map((x) => x.type) : [r.type];
          const other = r.character_a_id === c.id ? r.character_b_id : r.character_a_id;
          return (
            <button key={`lane-${r.id}`} type="button" className="rel-lane" onClick={() => p.onSelect(r.id)}>
              <span className="rel-lane__name">{name(other) ?? "?"}</span>
              <span className="rel-lane__bar">
                {segments.map((t, i) => (
                  <span key={i} style={{ width: `${100 / segments.length}%`, background: typeColor(t) }} />
                ))}
                <span className="rel-lane__playhead" style={{ left: `${p.slider * 100}%` }} />
              </span>
            </button>
          );
        })}
      </div>
    );
  } else {
    const wanted = search.toLowerCase();
    const chips = p.characters.filter((c) => c.name.toLowerCase().includes(wanted));
    body = (
      <div className="rel-overview">
        {p.characters.length > 4 && (
          <div className="rel-search">
            <input
              ref={searchBox}
              className="input"
              placeholder="Search characters..."
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            {search !== "" && (
              <button
                type="button"
                className="icon-button"
                aria-label="Clear search"
                onClick={() => {
                  setSearch("");
                  searchBox.current?.focus();
                }}
              >
                ✕
              </button>
            )}
          </div>
        )}
        <div className="rel-chips">
          {chips.map((c) => (
            <button
              key={c.id}
              type="button"
              className={`rel-chip${related.has(c.id) ? "" : " is-dim"}`}
              onClick={() => p.onFocus(c.id)}
            >
              <span className="rel-chip__initial">{initial(c.name)}</span> {c.name}
            </button>
          ))}
          {chips.length === 0 && <p className="muted">No characters match</p>}
        </div>
        {p.characters.length > 0 && p.relationships.length === 0 && (
          <p className="muted">
            Click a character above to see their connections, or add a new relationship below.
          </p>
        )}
      </div>
    );
  }

  return (
    <aside className="rel-sidebar" aria-label="Relationships sidebar">
      <header className="rel-sidebar__header">
        {!p.selected && !p.focused && (
          <h2>
            Relationships <span className="muted">{p.relationships.length}</span>
          </h2>
        )}
        <span className="workspace__spacer" />
        <button
          type="button"
          className="icon-button"
          title="Collapse sidebar"
          aria-label="Collapse sidebar"
          onClick={p.onCollapse}
        >
          »
        </button>
      </header>
      <div className="rel-sidebar__body" ref={bodyBox}>
        {body}
      </div>
      <footer className="rel-sidebar__footer">
        <button
          type="button"
          className="button button--primary"
          disabled={p.characters.length < 2}
          onClick={p.onNew}
        >
          + New Relationship
        </button>
      </footer>
    </aside>
  );
}
