// The first step: a manuscript chosen in the file dialog or dropped on the window.
import { useEffect, useState } from "react";
import { onFileDrag, openFileDialog } from "../platform";
import { failureText, useImportStore } from "./importStore";
import { ACCEPTED_EXTENSIONS, isAcceptedFile } from "./reviewRules";
import structureForms from "./structureForms.json";

/** "a", "a or b", "a, b, or c". */
function listed(items: string[], word: string): string {
  if (items.length < 3) return items.join(` ${word} `);
  return `${items.slice(0, -1).join(", ")}, ${word} ${items[items.length - 1]}`;
}

/** The file types the import reads, as the drop zone names them. */
export const SUPPORTED_FILES_HINT = `${listed(
  ACCEPTED_EXTENSIONS.map((ext) => `.${ext}`),
  "or",
)} files supported`;

/** The heading, break and scene-heading forms the import finds; a core test runs each one. */
export const STRUCTURE_FORMS = {
  chapterHeadings: structureForms.chapterHeadings.map((f) => f.shown),
  sceneBreaks: structureForms.sceneBreaks,
  sceneHeadings: structureForms.sceneHeadings.map((f) => f.shown),
};

function Quoted({ items, word }: { items: string[]; word: string }) {
  return (
    <>
      {items.map((item, i) => (
        <span key={item}>
          {i > 0 && (i === items.length - 1 ? (items.length > 2 ? `, ${word} ` : ` ${word} `) : ", ")}
          <code>{item}</code>
        </span>
      ))}
    </>
  );
}

export function UploadStep() {
  const isLoading = useImportStore((s) => s.isLoading);
  const error = useImportStore((s) => s.error);
  const parseFile = useImportStore((s) => s.parseFile);
  const [dragging, setDragging] = useState(false);

  useEffect(
    () =>
      onFileDrag({
        over: () => setDragging(true),
        leave: () => setDragging(false),
        drop: ({ files }) => {
          setDragging(false);
          const first = files[0];
          if (!first || !isAcceptedFile(first.name)) return;
          first.path().then(
            (path) => void useImportStore.getState().parseFile(path),
            (failure: unknown) => useImportStore.getState().setError(failureText(failure)),
          );
        },
      }),
    [],
  );

  const choose = async () => {
    if (isLoading) return;
    const path = await openFileDialog({ filters: [{ name: "Manuscript", extensions: ACCEPTED_EXTENSIONS }] });
    if (path) await parseFile(path);
  };

  return (
    <div className="import-upload">
      <div className="import-upload__main">
        <button
          type="button"
          className={`import-drop${dragging ? " import-drop--dragging" : ""}`}
          data-testid="import-drop-zone"
          onClick={() => void choose()}
        >
          {isLoading ? (
            <span className="import-drop__text">
              <span className="spinner" aria-hidden="true" /> Analysing manuscript...
            </span>
          ) : (
            <span className="import-drop__text">
              {dragging ? "Drop your manuscript here" : "Click or drag a manuscript file here"}
            </span>
          )}
          <span className="import-drop__hint">{SUPPORTED_FILES_HINT}</span>
        </button>
        {error && (
          <p className="import-error" role="alert">
            {error}
          </p>
        )}
      </div>
      <aside className="import-help" aria-label="How chapters are found">
        <h3 className="import-help__title">How Tolvan finds chapters and scenes</h3>
        <p data-testid="import-help-chapters">
          Chapters are found at headings such as <Quoted items={STRUCTURE_FORMS.chapterHeadings} word="or" />.
        </p>
        <p data-testid="import-help-scenes">
          Scene breaks are found at a line holding only{" "}
          <Quoted items={STRUCTURE_FORMS.sceneBreaks} word="or" />, and at headings like{" "}
          <Quoted items={STRUCTURE_FORMS.sceneHeadings} word="or" />.
        </p>
        <h3 className="import-help__title">Want more control?</h3>
        <p>Put these markers at the start of a line in your manuscript:</p>
        <ul className="import-help__markers">
          <li>
            <code>[chapter]</code> or <code>[chapter: The Departure]</code> starts a chapter
          </li>
          <li>
            <code>[scene]</code> or <code>[scene: Brief description]</code> starts a scene
          </li>
        </ul>
      </aside>
    </div>
  );
}
