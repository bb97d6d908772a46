// The review of what the analysis found: one tab per kind, cards to accept,
// edit and merge, relationships by character, and the way to write them.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef, useState } from "react";
import { EntityCard } from "./EntityCard";
import { Switch } from "./Switch";
import { useImportStore } from "./importStore";
import { relationshipGroups } from "./reviewRules";
import { NOTHING_ADDED, type CardKind, type EntityKind } from "./types";

const TABS: { kind: EntityKind; label: string; empty: string }[] = [
  { kind: "characters", label: "Characters", empty: "No characters found" },
  { kind: "locations", label: "Locations", empty: "No locations found" },
  { kind: "items", label: "Items", empty: "No items found" },
  { kind: "events", label: "Events", empty: "No events found" },
  { kind: "relationships", label: "Relationships", empty: "No relationships found" },
];

const CARD_HEIGHT = 56;
const CARD_GAP = 8;

/** Hundreds of cards: only those in view and five on each side are drawn. */
function CardList({ kind, scroller }: { kind: CardKind; scroller: HTMLDivElement | null }) {
  const count = useImportStore((s) => s[kind].length);
  const virtual = useVirtualizer({
    count,
    getScrollElement: () => scroller,
    estimateSize: () => CARD_HEIGHT + CARD_GAP,
    overscan: 5,
  });
  return (
    <div className="import-cards" style={{ height: virtual.getTotalSize() }}>
      {virtual.getVirtualItems().map((row) => (
        <div
          key={row.key}
          data-index={row.index}
          ref={virtual.measureElement}
          className="import-cards__row"
          style={{ transform: `translateY(${row.start}px)`, paddingBottom: CARD_GAP }}
        >
          <EntityCard kind={kind} index={row.index} />
        </div>
      ))}
    </div>
  );
}

function RelationshipsTab() {
  const relationships = useImportStore((s) => s.relationships);
  const toggle = useImportStore((s) => s.toggleRelationshipByPair);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const groups = relationshipGroups(relationships);
  const flip = (name: string) =>
    setOpen((now) => {
      const next = new Set(now);
      if (!next.delete(name)) next.add(name);
      return next;
    });
  return (
    <ul className="import-groups" aria-label="Relationships">
      {groups.map((group) => {
        const expanded = open.has(group.character);
        const accepted = group.connections.filter((c) => c.accepted).length;
        return (
          <li key={group.character} className="import-group">
            <button
              type="button"
              className="import-group__header"
              aria-expanded={expanded}
              onClick={() => flip(group.character)}
            >
              <span>{expanded ? "▾" : "▸"}</span>
              <span className="import-group__name">{group.character}</span>
              <span className="import-group__count">{`${accepted}/${group.connections.length}`}</span>
            </button>
            {expanded && (
              <ul className="import-group__rows">
                {group.connections.map((c, i) => (
                  <li key={i} className={`import-connection${c.accepted ? "" : " import-card--rejected"}`}>
                    <Switch
                      on={c.accepted}
                      label={`Accept ${group.character} and ${c.other}`}
                      onToggle={() => toggle(group.character, c.other)}
                    />
                    <span className="import-connection__other">{c.other}</span>
                    <span className="badge">{c.label}</span>
                  </li>
                ))}
              </ul>
            )}
          </li>
        );
      })}
    </ul>
  );
}

export function ReviewStep() {
  const s = useImportStore();
  const [tab, setTab] = useState<EntityKind>("characters");
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollElement, setScrollElement] = useState<HTMLDivElement | null>(null);

  // The list starts one frame after the view, once its scroll box has its size.
  useEffect(() => {
    const frame = requestAnimationFrame(() => setScrollElement(scroller.current));
    return () => cancelAnimationFrame(frame);
  }, []);
  useEffect(() => {
    scroller.current?.scrollTo({ top: 0 });
  }, [tab]);

  const list = s[tab] as { accepted: boolean }[];
  const allAccepted = list.length > 0 && list.every((e) => e.accepted);
  const current = TABS.find((t) => t.kind === tab)!;

  return (
    <>
      <div className="import-review">
        <div className="import-review__bar">
          <div className="import-tabs" role="tablist">
            {TABS.map((t) => (
              <button
                key={t.kind}
                type="button"
                role="tab"
                aria-selected={tab === t.kind}
                className={`import-tabs__tab${tab === t.kind ? " import-tabs__tab--active" : ""}`}
                onClick={() => setTab(t.kind)}
              >
                {t.label}
                <span className="import-tabs__count">
                  {(s[t.kind] as { accepted: boolean }[]).filter((e) => e.accepted).length}
                </span>
              </button>
            ))}
          </div>
          <label className="import-select-all">
            <Switch
              on={allAccepted}
              label={allAccepted ? "Deselect all" : "Select all"}
              onToggle={() => list.length > 0 && s.toggleAllAccepted(tab, !allAccepted)}
            />
            <span>{allAccepted ? "Deselect all" : "Select all"}</span>
          </label>
        </div>
        <div className="import-review__list" ref={scroller} role="tabpanel" aria-label={current.label}>
          {list.length === 0 ? (
            <p className="import-empty">{current.empty}</p>
          ) : tab === "relationships" ? (
            <RelationshipsTab />
          ) : (
            scrollElement && <CardList key={tab} kind={tab} scroller={scrollElement} />
          )}
        </div>
        {s.error && (
          <p className="import-error" role="alert">
            <span aria-hidden="true">⚠ </span>
            {s.error}
          </p>
        )}
      </div>
      <footer className="import-footer">
        <button
          type="button"
          className="button"
          onClick={() => {
            s.setFinaliseResult(NOTHING_ADDED);
            s.setStep("done");
          }}
        >
          Skip Entities
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={s.isFinalising}
          onClick={() => void s.finalise()}
        >
          {s.isFinalising ? "Saving..." : "Accept & Finish"}
        </button>
      </footer>
    </>
  );
}
