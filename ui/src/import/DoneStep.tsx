// The end of the import: what it made, and the way into the project.
import { useNavigationStore } from "../shell/navigationStore";
import { useImportStore } from "./importStore";
import { includedTotals } from "./reviewRules";
import { totalsLine } from "./StructureStep";
import { countOf } from "../shell/plural";

const COUNTS = [
  ["characters_added", "character"],
  ["locations_added", "location"],
  ["items_added", "item"],
  ["events_added", "event"],
  ["relationships_added", "relationship"],
] as const;

export function DoneStep() {
  const chapters = useImportStore((s) => s.chapters);
  const result = useImportStore((s) => s.finaliseResult);
  const analysisRan = useImportStore((s) => s.analysisRan);
  const added = COUNTS.filter(([key]) => (result?.[key] ?? 0) > 0);

  const openProject = () => {
    useImportStore.getState().close();
    useNavigationStore.getState().setPage("workspace");
  };

  return (
    <>
      <section className="import-center" aria-label="Import complete">
        <span className="import-center__check" aria-hidden="true">
          ✓
        </span>
        <h2 className="import-step__title">Import Complete</h2>
        <p className="import-step__text">{totalsLine(includedTotals(chapters))}</p>
        {added.length > 0 ? (
          <ul className="import-done__counts">
            {added.map(([key, noun]) => (
              <li key={key}>{countOf(result![key], noun)}</li>
            ))}
          </ul>
        ) : (
          <>
            <p className="import-step__text">
              {analysisRan ? "Nothing was added to the story bible." : "Analysis was skipped."}
            </p>
            <button
              type="button"
              className="button"
              onClick={() => useImportStore.getState().startAnalysis()}
            >
              Analyse Manuscript
            </button>
          </>
        )}
      </section>
      <footer className="import-footer import-footer--end">
        <button type="button" className="button button--primary" onClick={openProject}>
          Open Project
        </button>
      </footer>
    </>
  );
}
