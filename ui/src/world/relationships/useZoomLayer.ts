// Zoom (0.2 to 4 times) and pan for a drawing, fitted to its bounds after each drawing.
import { select } from "d3-selection";
import { zoom as d3zoom, zoomIdentity, type ZoomBehavior } from "d3-zoom";
import { useEffect, useRef, useState, type RefObject } from "react";
import { fitTransform } from "./networkLayout";

export type Box = { x: number; y: number; r: number };

export function useZoomLayer(boxes: Box[], key: string) {
  const host = useRef<HTMLDivElement>(null);
  const svg = useRef<SVGSVGElement>(null);
  const layer = useRef<SVGGElement>(null);
  const zoomer = useRef<ZoomBehavior<SVGSVGElement, unknown> | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });

  useEffect(() => {
    const el = host.current!;
    const observer = new ResizeObserver(() => setSize({ width: el.clientWidth, height: el.clientHeight }));
    observer.observe(el);
    setSize({ width: el.clientWidth, height: el.clientHeight });
    const z = d3zoom<SVGSVGElement, unknown>()
      .scaleExtent([0.2, 4])
      // The area is the container's, read when a gesture starts.
      .extent(() => [
        [0, 0],
        [host.current?.clientWidth ?? 0, host.current?.clientHeight ?? 0],
      ])
      .on("zoom", (e) => select(layer.current!).attr("transform", e.transform.toString()));
    select(svg.current!).call(z).on("dblclick.zoom", null);
    zoomer.current = z;
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!zoomer.current || size.width <= 0) return;
    const t = fitTransform(boxes, size.width, size.height);
    select(svg.current!).call(zoomer.current.transform, zoomIdentity.translate(t.x, t.y).scale(t.k));
  }, [key, size.width, size.height]);

  return { host, svg, layer, size } as {
    host: RefObject<HTMLDivElement>;
    svg: RefObject<SVGSVGElement>;
    layer: RefObject<SVGGElement>;
    size: { width: number; height: number };
  };
}
