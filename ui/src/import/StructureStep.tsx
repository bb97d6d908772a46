// The second step: the chapters found, to rename, leave out or re-import, and
// the names of the project and the book.
import { Fragment, useState, type ReactNode } from "react";
import { openSitePage } from "../settings/links";
import { countOf } from "../shell/plural";
import { useImportStore } from "./importStore";
import { emphasisToMarkers, includedTotals, manuscriptWords, styledExcerpt } from "./reviewRules";

const HELP_KEY = "tolvan:import-show-structure-help";

/** "3 chapters · 12 scenes · 80,000 words" for the chapters not left out. */
export function totalsLine(totals: { chapters: number; scenes: number; words: number }): string {
  return [
    countOf(totals.chapters, "chapter"),
    countOf(totals.scenes, "scene"),
    countOf(totals.words, "word"),
  ].join(" · ");
}

/** The start of imported text with its bold and italic shown, never its style markers. */
function StyledExcerpt(props: { text: string; limit: number }) {
  const runs = styledExcerpt(props.text, props.limit, false).map((run, i) => {
    let node: ReactNode = run.text;
    if (run.italic) node = <em>{node}</em>;
    if (run.bold) node = <strong>{node}</strong>;
    return <Fragment key={i}>{node}</Fragment>;
  });
  return <>{runs}</>;
}

/**
 * The pages before the first chapter or after the last, which the writer keeps
 * or leaves out; their emphasis shows as the created pages will have it.
 */
function BookPages(props: {
  name: "Front matter" | "End matter";
  text: string;
  words: number;
  included: boolean;
  kept: string;
  onToggle: () => void;
}) {
  const lower = props.name.toLowerCase();
  return (
    <div
      className={`import-front-matter${props.included ? " import-front-matter--kept" : ""}`}
      data-testid={`import-${lower.replace(" ", "-")}`}
    >
      <div className="import-front-matter__row">
        <span className="import-front-matter__label">
          {props.included ? props.name : `${props.name} (excluded)`}
        </span>
        <span className="import-chapter__count">
          {countOf(props.words, "word")}
          {props.included && ` · ${props.kept}`}
        </span>
        <button
          type="button"
          className="button button--small"
          title={props.included ? `Exclude ${lower}` : `Include ${lower}`}
          onClick={props.onToggle}
        >
          {props.included ? "Exclude" : "Include"}
        </button>
      </div>
      <p className="import-front-matter__text">
        <StyledExcerpt text={emphasisToMarkers(props.text)} limit={200} />
      </p>
    </div>
  );
}

function readHelpShown(): boolean {
  try {
    return localStorage.getItem(HELP_KEY) !== "false";
  } catch {
    return true;
  }
}

export function StructureStep() {
  const s = useImportStore();
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const [helpShown, setHelpShown] = useState(readHelpShown);
  const totals = includedTotals(s.chapters);
  const canCreate = s.projectName.trim() !== "" && totals.chapters > 0;
  const frontMatter = s.parsed?.front_matter ?? "";
  const endMatter = s.parsed?.end_matter ?? "";
  const words = manuscriptWords(s.parsed, s.chapters, s.frontMatterIncluded, s.endMatterIncluded);

  const toggleHelp = () => {
    const next = !helpShown;
    setHelpShown(next);
    try {
      localStorage.setItem(HELP_KEY, String(next));
    } catch {
      // The choice only lasts this session then.
    }
  };
  const toggleExpanded = (index: number) =>
    setExpanded((open) => {
      const next = new Set(open);
      if (!next.delete(index)) next.add(index);
      return next;
    });

  return (
    <>
      <div className="import-structure">
        {s.error && (
          <div className="banner banner--error" role="alert">
            <p className="banner__text">{s.error}</p>
            <button
              type="button"
              className="import-banner__dismiss"
              aria-label="Dismiss"
              onClick={() => s.setError(null)}
            >
              ×
            </button>
          </div>
        )}
        <div className="import-fields">
          <label className="import-field">
            <span className="import-field__label">Project Name</span>
            <input
              className="input"
              placeholder="My Novel"
              value={s.projectName}
              onChange={(e) => s.setProjectName(e.target.value)}
            />
          </label>
          <label className="import-field">
            <span className="import-field__label">Book Title</span>
            <input
              className="input"
              placeholder="Book title"
              value={s.bookTitle}
              onChange={(e) => s.setBookTitle(e.target.value)}
            />
          </label>
        </div>

        {frontMatter !== "" && (
          <BookPages
            name="Front matter"
            text={frontMatter}
            words={s.parsed?.front_matter_words ?? 0}
            included={s.frontMatterIncluded}
            kept="kept as the book's front pages"
            onToggle={() => s.toggleFrontMatterIncluded()}
          />
        )}
        {endMatter !== "" && (
          <BookPages
            name="End matter"
            text={endMatter}
            words={s.parsed?.end_matter_words ?? 0}
            included={s.endMatterIncluded}
            kept="kept as the book's end pages"
            onToggle={() => s.toggleEndMatterIncluded()}
          />
        )}

        <p className="import-summary" data-testid="import-summary">
          {totalsLine(totals)}
        </p>
        <p className="import-summary" data-testid="import-word-total">
          {`${countOf(words.total, "word")} in the manuscript · `}
          {words.notImported > 0
            ? `${words.notImported.toLocaleString()} will not be imported`
            : "all will be imported"}
        </p>

        <ul className="import-chapters" aria-label="Chapters">
          {s.chapters.map((chapter, index) => {
            const open = expanded.has(index) && !chapter.excluded;
            const scenes = chapter.scenes.length;
            return (
              <li
                key={index}
                className={`import-chapter${chapter.excluded ? " import-chapter--excluded" : ""}`}
                data-testid="import-chapter"
              >
                <div className="import-chapter__row">
                  <button
                    type="button"
                    className="import-chapter__expand"
                    aria-label={open ? "Collapse chapter" : "Expand chapter"}
                    aria-expanded={open}
                    onClick={() => toggleExpanded(index)}
                  >
                    {open ? "▾" : "▸"}
                  </button>
                  <input
                    className="input import-chapter__title"
                    aria-label={`Chapter ${index + 1} title`}
                    value={chapter.title}
                    disabled={chapter.excluded}
                    onChange={(e) => s.setChapterTitle(index, e.target.value)}
                  />
                  <span className="import-chapter__count">
                    {countOf(chapter.word_count, "word")}
                    {scenes > 1 && ` · ${countOf(scenes, "scene")}`}
                  </span>
                  <button
                    type="button"
                    className="button button--small"
                    title={chapter.excluded ? "Include chapter" : "Exclude chapter"}
                    onClick={() => s.toggleChapterExcluded(index)}
                  >
                    {chapter.excluded ? "Include" : "Exclude"}
                  </button>
                </div>
                {open && (
                  <div className="import-chapter__details">
                    <p className="import-chapter__preview">{chapter.preview}</p>
                    {scenes > 1 && (
                      <ol className="import-chapter__scenes">
                        {chapter.scenes.map((scene, i) => (
                          <li key={i}>
                            <span>{scene.title || `Scene ${i + 1}`}</span>
                            <span className="import-chapter__count">{countOf(scene.word_count, "word")}</span>
                          </li>
                        ))}
                      </ol>
                    )}
                  </div>
                )}
              </li>
            );
          })}
        </ul>

        <div className="import-structure-help">
          <button type="button" className="import-link" aria-expanded={helpShown} onClick={toggleHelp}>
            Doesn&apos;t look right?
          </button>
          {helpShown && (
            <div className="import-structure-help__body">
              <p>
                If chapters are missing or split in the wrong places, edit your manuscript and import it
                again: put each chapter heading on a line of its own (“Chapter 1”, “Chapter 2: The Road”), or
                mark chapters and scenes yourself with <code>[chapter]</code> and <code>[scene]</code> at the
                start of a line. Headings styled as headings in Word are found best.
              </p>
              <p>
                Still not right? Please{" "}
                <button type="button" className="import-link" onClick={() => openSitePage("/feedback")}>
                  let us know
                </button>
                .
              </p>
              <button type="button" className="button button--small" onClick={() => s.reset()}>
                Re-upload manuscript
              </button>
            </div>
          )}
        </div>
      </div>
      <footer className="import-footer">
        <button type="button" className="button" onClick={() => s.reset()}>
          Back
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={!canCreate}
          onClick={() => void s.createProject()}
        >
          Create Project
        </button>
      </footer>
    </>
  );
}
