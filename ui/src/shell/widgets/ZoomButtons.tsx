// A toolbar's zoom buttons: out, the zoom in percent, in, and back to 1:1.
export function ZoomButtons({
  zoom,
  step,
  setZoom,
  valueClass,
}: {
  zoom: number;
  step: number;
  /** Clamps the zoom it is given. */
  setZoom: (zoom: number) => void;
  valueClass: string;
}) {
  return (
    <>
      <button
        type="button"
        className="icon-button"
        aria-label="Zoom out"
        onClick={() => setZoom(zoom - step)}
      >
        −
      </button>
      <span className={valueClass}>{Math.round(zoom * 100)}%</span>
      <button type="button" className="icon-button" aria-label="Zoom in" onClick={() => setZoom(zoom + step)}>
        +
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label="1:1 Reset zoom"
        title="Reset zoom"
        onClick={() => setZoom(1)}
      >
        1:1
      </button>
    </>
  );
}
