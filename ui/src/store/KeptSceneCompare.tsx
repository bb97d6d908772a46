// One kept scene beside the project's text of it. It opens on the first
// difference: the paragraphs both share are folded, and Previous / Next (or
// P / N inside the scene) move both columns to a difference.
import { Fragment, type KeyboardEvent, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { countOf } from "../shell/plural";
import { type KeptView, useKeptAsideStore } from "./keptAsideStore";
import { sceneLabel } from "./keptAsideText";
import { compareKept, type Marked, type Segment } from "./keptCompare";
import type { KeptSceneText } from "./types";

/** Text with its line breaks kept and the marked words wrapped in `Mark`. */
function MarkedText({ pieces, mark: Mark }: { pieces: Marked[]; mark: "ins" | "del" }) {
  return (
    <>
      {pieces.map((piece, i) => {
        const lines = piece.text
          .split("\n")
          .flatMap((line, j) => (j === 0 ? [line] : [<br key={j} />, line]));
        return piece.marked && piece.text.trim() ? (
          <Mark key={i}>{lines}</Mark>
        ) : (
          <Fragment key={i}>{lines}</Fragment>
        );
      })}
    </>
  );
}

type ColumnProps = {
  side: "kept" | "current";
  segments: Segment[];
  /** The difference each change segment is, by segment index. */
  numbers: Map<number, number>;
  at: number;
  unfolded: ReadonlySet<number>;
  fold: boolean;
  unfold: (segment: number) => void;
};

/** One column's segments: shared paragraphs (folded while there are differences) and each difference. */
function ColumnText({ side, segments, numbers, at, unfolded, fold, unfold }: ColumnProps) {
  return (
    <>
      {segments.map((segment, i) => {
        if (segment.kind === "same") {
          if (fold && !unfolded.has(i)) {
            return (
              <button
                key={i}
                type="button"
                className="kept-fold"
                aria-expanded={false}
                onClick={(event) => {
                  // The button gives way to the paragraphs: the focus stays in the column.
                  event.currentTarget.closest<HTMLElement>('[role="region"]')?.focus();
                  unfold(i);
                }}
              >
                {countOf(segment.paragraphs.length, "unchanged paragraph")}
              </button>
            );
          }
          return segment.paragraphs.map((p, j) => (
            <p key={`${i}-${j}`} className="kept-paragraph">
              {p}
            </p>
          ));
        }
        const pieces = side === "kept" ? segment.kept : segment.current;
        const number = numbers.get(i) ?? 0;
        return (
          <div
            key={i}
            className={`kept-diff${number === at ? " kept-diff--at" : ""}`}
            data-difference={number}
          >
            {pieces.length > 0 ? (
              <MarkedText pieces={pieces} mark={side === "kept" ? "ins" : "del"} />
            ) : (
              <span className="kept-scene__absent">
                {side === "kept" ? "Not in the kept version." : "Not in the current text."}
              </span>
            )}
          </div>
        );
      })}
    </>
  );
}

/** Scrolls a column so difference `index` stands at its top. */
function scrollToDifference(column: HTMLElement | null, index: number) {
  const target = column?.querySelector<HTMLElement>(`[data-difference="${index}"]`);
  if (!column || !target) return;
  column.scrollTop = Math.max(0, target.offsetTop - 8);
}

export function KeptSceneCompare({ scene, view }: { scene: KeptSceneText; view: KeptView }) {
  const comparison = useMemo(
    () => compareKept(scene.kept_content, scene.current_content),
    [scene.kept_content, scene.current_content],
  );
  const { segments, differences } = comparison;
  const numbers = useMemo(() => {
    const out = new Map<number, number>();
    segments.forEach((s, i) => s.kind === "change" && out.set(i, out.size));
    return out;
  }, [segments]);
  const [at, setAt] = useState(0);
  const [unfolded, setUnfolded] = useState<ReadonlySet<number>>(new Set());
  const keptRef = useRef<HTMLDivElement>(null);
  const currentRef = useRef<HTMLDivElement>(null);
  const restored = view.restored.includes(scene.path);
  const label = sceneLabel(scene);
  const headingId = `kept-scene-${scene.path.replace(/[^A-Za-z0-9]/g, "-")}`;

  const show = (index: number) => {
    scrollToDifference(keptRef.current, index);
    scrollToDifference(currentRef.current, index);
  };
  // A new comparison (the scene loaded, or restored) opens on its first difference.
  useLayoutEffect(() => {
    setAt(0);
    setUnfolded(new Set());
    show(0);
  }, [comparison]);
  const go = (step: number) => {
    const next = Math.min(Math.max(at + step, 0), differences - 1);
    setAt(next);
    show(next);
    keptRef.current?.closest("section")?.scrollIntoView?.({ block: "nearest" });
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (differences === 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    const key = event.key.toLowerCase();
    if (key !== "n" && key !== "p") return;
    event.preventDefault();
    go(key === "n" ? 1 : -1);
  };

  // After a restore the current text is what the writer looks at next.
  const wasRestored = useRef(restored);
  useEffect(() => {
    if (restored && !wasRestored.current) currentRef.current?.focus();
    wasRestored.current = restored;
  }, [restored]);

  const columnProps = {
    segments,
    numbers,
    at,
    unfolded,
    fold: differences > 0,
    unfold: (i: number) => setUnfolded((u) => new Set(u).add(i)),
  };
  return (
    <section className="kept-scene" aria-labelledby={headingId} onKeyDown={onKeyDown}>
      <header className="kept-scene__header">
        <h3 id={headingId} className="kept-scene__title">
          {label}
        </h3>
        {view.projectOpen && (
          <button
            type="button"
            className="button button--primary button--small"
            disabled={restored || comparison.same}
            onClick={() => void useKeptAsideStore.getState().restoreScene(scene.path)}
          >
            {restored ? "Restored" : "Restore This Version"}
          </button>
        )}
      </header>
      {restored ? (
        <p className="kept-scene__note" role="status">
          Restored. The text it replaced is in the scene's version history.
        </p>
      ) : comparison.same ? (
        <p className="kept-scene__note">The project's text of this scene is the same as the kept one.</p>
      ) : !comparison.inProject ? (
        <p className="kept-scene__note">The project has no such scene now; restoring adds it back.</p>
      ) : (
        <p className="kept-scene__note">
          Restoring brings back the <ins>marked</ins> words and removes the <del>struck</del> ones.
        </p>
      )}
      {differences > 0 && (
        <div className="kept-scene__steps">
          <button type="button" className="button button--small" aria-keyshortcuts="P" onClick={() => go(-1)}>
            Previous Difference
          </button>
          <button type="button" className="button button--small" aria-keyshortcuts="N" onClick={() => go(1)}>
            Next Difference
          </button>
          <span className="kept-scene__at" role="status">
            Difference {at + 1} of {differences}
          </span>
        </div>
      )}
      <div className="kept-scene__columns">
        <div className="kept-scene__column">
          <h4 className="kept-scene__column-title">Kept version</h4>
          <div
            ref={keptRef}
            className="kept-scene__text"
            role="region"
            aria-label={`Kept version of ${label}`}
            tabIndex={0}
          >
            <ColumnText side="kept" {...columnProps} />
          </div>
        </div>
        <div className="kept-scene__column">
          <h4 className="kept-scene__column-title">Current text</h4>
          <div
            ref={currentRef}
            className="kept-scene__text"
            role="region"
            aria-label={`Current text of ${label}`}
            tabIndex={0}
          >
            {comparison.inProject ? (
              <ColumnText side="current" {...columnProps} />
            ) : (
              <p className="kept-scene__absent">Not in the project.</p>
            )}
          </div>
        </div>
      </div>
    </section>
  );
}
