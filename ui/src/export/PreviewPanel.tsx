// The export dialog's preview: the first pages as the typesetter drew them,
// one at a time.
import { useEffect, useMemo, type ReactNode } from "react";
import { useExportStore } from "./exportStore";

export function PreviewPanel() {
  const svgs = useExportStore((s) => s.previewSvgs);
  const total = useExportStore((s) => s.previewTotalPages);
  const page = useExportStore((s) => s.previewPage);
  const loading = useExportStore((s) => s.previewLoading);
  const error = useExportStore((s) => s.previewError);
  const contentLoading = useExportStore((s) => s.contentLoading);
  const setPage = useExportStore((s) => s.setPreviewPage);
  const refresh = useExportStore((s) => s.refreshPreview);
  // One image address per page, released when the pages change.
  const urls = useMemo(
    () => svgs.map((svg) => URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }))),
    [svgs],
  );
  useEffect(() => () => urls.forEach((u) => URL.revokeObjectURL(u)), [urls]);
  const index = Math.min(page, Math.max(0, svgs.length - 1));

  let body: ReactNode;
  if (contentLoading) {
    body = (
      <p className="export-preview__status">
        <span className="spinner" /> Loading book content…
      </p>
    );
  } else if (error) {
    body = (
      <div className="export-preview__status">
        <p>Preview error: {error}</p>
        <button type="button" className="button button--small" onClick={() => void refresh()}>
          Retry
        </button>
      </div>
    );
  } else if (svgs.length === 0 && loading) {
    body = (
      <p className="export-preview__status">
        <span className="spinner" /> Generating preview…
      </p>
    );
  } else if (svgs.length === 0) {
    body = <p className="export-preview__status">Preview will appear here</p>;
  } else {
    body = (
      <div className="export-preview__page">
        <img src={urls[index]} alt={`Page ${index + 1}`} className="export-preview__image" />
        {loading && <span className="spinner export-preview__busy" />}
      </div>
    );
  }
  return (
    <div className="export-preview" aria-label="Preview">
      {body}
      {(total ?? svgs.length) > 1 && !error && (
        <div className="export-preview__nav">
          <button
            type="button"
            className="button button--small"
            disabled={index === 0}
            onClick={() => setPage(index - 1)}
          >
            ‹ Prev
          </button>
          <span>
            Page {index + 1} of {total ?? "…"}
          </span>
          <button
            type="button"
            className="button button--small"
            disabled={index >= svgs.length - 1}
            onClick={() => setPage(index + 1)}
          >
            Next ›
          </button>
        </div>
      )}
    </div>
  );
}
