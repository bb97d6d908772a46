// The entries of a story-bible list under their group titles. A long list is
// virtualised: only the rows in view are in the page, so a cast of thousands
// opens and filters without delay.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useMemo, useRef } from "react";
import type { EntryGroup, ListEntry } from "./entityList";

/** Lists longer than this are virtualised; shorter ones are plain, every row in the page. */
export const VIRTUAL_FROM = 150;
const ROW_HEIGHT = 34;
const TITLE_HEIGHT = 36;

type Props = {
  groups: EntryGroup[];
  showTitles: boolean;
  selectedId: string | null;
  onSelect: (id: string) => void;
  onDelete: (entry: ListEntry) => void;
};

type Row = { kind: "title"; group: string } | { kind: "entry"; entry: ListEntry };

function EntryRow({
  entry,
  selected,
  onSelect,
  onDelete,
}: {
  entry: ListEntry;
  selected: boolean;
  onSelect: (id: string) => void;
  onDelete: (entry: ListEntry) => void;
}) {
  return (
    <li
      className={selected ? "entity-entry entity-entry--selected" : "entity-entry"}
      data-entry-id={entry.id}
    >
      <button type="button" className="entity-entry__main" onClick={() => onSelect(entry.id)}>
        <span className="entity-entry__name">{entry.name || "Untitled"}</span>
        {entry.subtitle && <span className="entity-entry__subtitle">{entry.subtitle}</span>}
        {entry.badge && <span className={entry.badgeClass}>{entry.badge}</span>}
      </button>
      <button
        type="button"
        className="entity-entry__delete"
        title="Delete"
        aria-label={`Delete ${entry.name || "Untitled"}`}
        onClick={() => onDelete(entry)}
      >
        ✕
      </button>
    </li>
  );
}

export function EntityEntries(props: Props) {
  const count = props.groups.reduce((n, g) => n + g.entries.length, 0);
  if (count < VIRTUAL_FROM) {
    return (
      <div className="entity-page__entries">
        {props.groups.map(({ group, entries }) => (
          <div key={group} className="entity-page__group">
            {props.showTitles && <h2 className="entity-page__group-title">{group}</h2>}
            <ul>
              {entries.map((entry) => (
                <EntryRow
                  key={entry.id}
                  entry={entry}
                  selected={entry.id === props.selectedId}
                  onSelect={props.onSelect}
                  onDelete={props.onDelete}
                />
              ))}
            </ul>
          </div>
        ))}
      </div>
    );
  }
  return <VirtualEntries {...props} />;
}

function VirtualEntries({ groups, showTitles, selectedId, onSelect, onDelete }: Props) {
  const scroller = useRef<HTMLDivElement>(null);
  const rows = useMemo(
    () =>
      groups.flatMap(({ group, entries }): Row[] => [
        ...(showTitles ? [{ kind: "title", group } as const] : []),
        ...entries.map((entry) => ({ kind: "entry", entry }) as const),
      ]),
    [groups, showTitles],
  );
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => (rows[i].kind === "title" ? TITLE_HEIGHT : ROW_HEIGHT),
    overscan: 12,
  });
  return (
    <div className="entity-page__entries" ref={scroller}>
      <div className="entity-page__virtual" style={{ height: virtual.getTotalSize() }}>
        {virtual.getVirtualItems().map((v) => {
          const row = rows[v.index];
          return (
            <div
              key={v.key}
              className="entity-page__virtual-row"
              style={{ transform: `translateY(${v.start}px)`, height: v.size }}
            >
              {row.kind === "title" ? (
                <h2 className="entity-page__group-title">{row.group}</h2>
              ) : (
                <ul>
                  <EntryRow
                    entry={row.entry}
                    selected={row.entry.id === selectedId}
                    onSelect={onSelect}
                    onDelete={onDelete}
                  />
                </ul>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
