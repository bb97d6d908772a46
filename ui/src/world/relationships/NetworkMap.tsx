// The network map: characters as nodes, relationships as lines in the colour of
// the phase the slider shows. The simulation never animates: nodes move only by
// dragging or by a new arrangement, and every position is saved.
//
// The drawing is four stacked SVGs sharing one zoom: the lines, the lines of the
// node being dragged, the nodes, and the node being dragged. While a node moves,
// it and its lines sit in the two lifted SVGs, each the browser's own layer, so a
// move repaints only them and never the hundreds of still lines and names.
import { drag } from "d3-drag";
import { select, type Selection } from "d3-selection";
import "d3-transition";
import { zoom as d3zoom, zoomIdentity, type ZoomBehavior } from "d3-zoom";
import { useEffect, useRef, useState } from "react";
import type { Character, NodePosition } from "../types";
import { fitTransform, layoutNetwork, type Point } from "./networkLayout";
import { edgeLines, type EdgeLine, type ShownRelationship } from "./phases";
import {
  initial,
  nameLines,
  nodeRadius,
  RELATIONSHIP_TYPES,
  typeColor,
  typeDash,
  typeLabel,
} from "./relationshipTypes";

export type NetworkMapProps = {
  characters: Character[];
  shown: ShownRelationship[];
  savedPositions: NodePosition[];
  focusedId: string | null;
  pictureUrl: (c: Character) => string | null;
  onFocus: (id: string | null) => void;
  onSelectRelationship: (id: string) => void;
  onSavePosition: (id: string, p: Point) => void;
  onSaveBatch: (positions: NodePosition[]) => void;
  /** Bumped to ask for a fresh arrangement of every node. */
  arrangeCount: number;
};

type NodeDatum = { id: string; character: Character; radius: number };
type EdgeDatum = { shown: ShownRelationship; line: EdgeLine };

const FADED_NODE = 0.12;
const FADED_EDGE = 0.06;
const markerId = (color: string) => `rel-arrow-${color.replace("#", "")}`;

export function NetworkMap(props: NetworkMapProps) {
  const host = useRef<HTMLDivElement>(null);
  const svgRef = useRef<SVGSVGElement>(null);
  const edgeLayer = useRef<SVGGElement>(null);
  const liftedEdgeLayer = useRef<SVGGElement>(null);
  const nodeLayer = useRef<SVGGElement>(null);
  const liftedNodeLayer = useRef<SVGGElement>(null);
  /** Puts a lifted node and its lines back in their places, while one is lifted. */
  const putBack = useRef<(() => void) | null>(null);
  const tooltip = useRef<HTMLDivElement>(null);
  const memory = useRef<Map<string, Point> | null>(null);
  const zoomer = useRef<ZoomBehavior<HTMLDivElement, unknown> | null>(null);
  const fitted = useRef(false);
  const lastArrange = useRef(props.arrangeCount);
  const lastFocus = useRef<string | null>(props.focusedId);
  const latest = useRef(props);
  latest.current = props;
  const [size, setSize] = useState({ width: 0, height: 0 });

  if (memory.current === null)
    memory.current = new Map(props.savedPositions.map((p) => [p.character_id, { x: p.x, y: p.y }]));

  useEffect(() => {
    const el = host.current!;
    const observer = new ResizeObserver(() => setSize({ width: el.clientWidth, height: el.clientHeight }));
    observer.observe(el);
    setSize({ width: el.clientWidth, height: el.clientHeight });
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const layers = [edgeLayer, liftedEdgeLayer, nodeLayer, liftedNodeLayer].map((l) => l.current!);
    // The zoom listens on the container, so that the wheel and a drag of the
    // background work over every layer; the legend and the tooltip stay out of it.
    const z = d3zoom<HTMLDivElement, unknown>()
      .scaleExtent([0.2, 4])
      // The area is the container's, read when a gesture starts.
      .extent(() => [
        [0, 0],
        [host.current?.clientWidth ?? 0, host.current?.clientHeight ?? 0],
      ])
      .filter(
        (e: MouseEvent) =>
          (!e.ctrlKey || e.type === "wheel") &&
          !e.button &&
          (e.target as Element).closest?.(".rel-map__svg") != null,
      )
      .on("zoom", (e) => {
        const transform = e.transform.toString();
        for (const l of layers) l.setAttribute("transform", transform);
      });
    select(host.current!).call(z).on("dblclick.zoom", null);
    zoomer.current = z;
  }, []);

  const nodes: NodeDatum[] = [];
  const inShown = new Set(
    props.shown.flatMap((s) => [s.relationship.character_a_id, s.relationship.character_b_id]),
  );
  for (const c of props.characters)
    if (inShown.has(c.id)) nodes.push({ id: c.id, character: c, radius: nodeRadius(c.role) });

  const fit = (duration: number) => {
    const { width, height } = size;
    const mem = memory.current!;
    const radius = new Map(nodes.map((n) => [n.id, n.radius]));
    const boxes = [...mem].map(([id, p]) => ({ x: p.x, y: p.y, r: radius.get(id) ?? 16 }));
    const t = fitTransform(boxes, width, height);
    const area = select(host.current!);
    const target = zoomIdentity.translate(t.x, t.y).scale(t.k);
    if (duration > 0) area.transition().duration(duration).call(zoomer.current!.transform, target);
    else area.call(zoomer.current!.transform, target);
  };

  useEffect(() => {
    const { width, height } = size;
    if (width <= 0 || height <= 0) return;
    const mem = memory.current!;
    const links = props.shown.map((s) => ({
      source: s.relationship.character_a_id,
      target: s.relationship.character_b_id,
    }));
    const arrange = props.arrangeCount !== lastArrange.current;
    lastArrange.current = props.arrangeCount;
    const fixed = arrange
      ? new Map<string, Point>()
      : new Map(nodes.flatMap((n) => (mem.has(n.id) ? [[n.id, mem.get(n.id)!]] : [])));
    const newcomers = nodes.filter((n) => !fixed.has(n.id));
    if (newcomers.length > 0) {
      performance.mark("relationship-layout-start");
      const placed = layoutNetwork(nodes, links, fixed, width, height);
      performance.measure("relationship-layout", "relationship-layout-start");
      for (const n of newcomers) mem.set(n.id, placed.get(n.id)!);
      props.onSaveBatch(newcomers.map((n) => ({ character_id: n.id, ...mem.get(n.id)!, pinned: false })));
    }
    draw();
    if (arrange) fit(500);
    else if (!fitted.current && nodes.length > 0) {
      fitted.current = true;
      fit(0);
      performance.mark("relationship-map-drawn");
    }
  });

  function draw() {
    putBack.current?.();
    const p = latest.current;
    const mem = memory.current!;
    const radius = new Map(nodes.map((n) => [n.id, n.radius]));
    const lines = edgeLines(
      p.shown.map((s) => s.relationship),
      (id) => mem.get(id),
      (id) => radius.get(id) ?? 16,
    );
    const byId = new Map(p.shown.map((s) => [s.relationship.id, s]));
    const edges: EdgeDatum[] = lines.map((line) => ({ shown: byId.get(line.id)!, line }));
    const focus = p.focusedId;
    const near = new Set<string>();
    if (focus) {
      near.add(focus);
      for (const s of p.shown) {
        const { character_a_id: a, character_b_id: b } = s.relationship;
        if (a === focus) near.add(b);
        if (b === focus) near.add(a);
      }
    }
    const touches = (e: EdgeDatum) =>
      e.shown.relationship.character_a_id === focus || e.shown.relationship.character_b_id === focus;
    const focusChanged = lastFocus.current !== focus;
    lastFocus.current = focus;
    const fade = <S extends Selection<any, any, any, any>>(s: S) =>
      focusChanged ? (s.transition("focus").duration(400) as unknown as S) : s;

    const defs = select(svgRef.current!).select<SVGDefsElement>("defs");
    const colors = [...new Set(edges.map((e) => typeColor(e.shown.type)))];
    defs
      .selectAll<SVGMarkerElement, string>("marker")
      .data(colors, (c) => c)
      .join((enter) => {
        const m = enter
          .append("marker")
          .attr("id", markerId)
          .attr("viewBox", "0 -5 10 10")
          .attr("refX", 8)
          .attr("refY", 0)
          .attr("markerWidth", 8)
          .attr("markerHeight", 8)
          .attr("markerUnits", "userSpaceOnUse")
          .attr("orient", "auto");
        m.append("path")
          .attr("d", "M0,-4L10,0L0,4")
          .attr("fill", (c) => c);
        return m;
      });

    const edgeSel = select(edgeLayer.current!)
      .select<SVGGElement>("g.rel-edges")
      .selectAll<SVGGElement, EdgeDatum>("g.rel-edge")
      .data(edges, (d) => d.shown.relationship.id)
      .join(
        (enter) => {
          const g = enter.append("g").attr("class", "rel-edge").attr("opacity", 0);
          g.append("line").attr("class", "rel-edge__line").attr("stroke-width", 2.5);
          g.append("line")
            .attr("class", "rel-edge__hit")
            .attr("stroke-width", 12)
            .attr("stroke", "transparent");
          g.append("text")
            .attr("class", "rel-edge__label")
            .attr("font-size", 10)
            .attr("text-anchor", "middle");
          g.transition("enter").duration(300).attr("opacity", 1);
          return g;
        },
        (update) => update,
        (exit) => exit.transition("exit").duration(200).attr("opacity", 0).remove(),
      );
    edgeSel.attr("data-relationship-id", (d) => d.shown.relationship.id);
    const color = (d: EdgeDatum) => typeColor(d.shown.type);
    const text = (d: EdgeDatum) => (d.shown.label !== "" ? d.shown.label : d.shown.type);
    edgeSel
      .select(".rel-edge__line")
      .attr("stroke", color)
      .attr("stroke-dasharray", (d) => typeDash(d.shown.type) ?? null)
      .attr("marker-end", (d) => (d.shown.directed ? `url(#${markerId(color(d))})` : null));
    edgeSel
      .select(".rel-edge__label")
      .attr("fill", color)
      .text(text)
      .attr("display", (d) => (focus && touches(d) ? null : "none"));
    placeEdges(edgeSel);
    edgeSel
      .select<SVGLineElement>(".rel-edge__hit")
      .style("pointer-events", (d) => (focus && !touches(d) ? "none" : "stroke"))
      // A dragged node can trail the pointer by a frame: the lines it passes
      // over meanwhile are not hovered.
      .on("mouseenter", function (e: MouseEvent, d) {
        if (putBack.current) return;
        select(this.parentNode as SVGGElement)
          .select(".rel-edge__line")
          .attr("stroke-width", 4);
        showTip(e, text(d));
      })
      .on("mousemove", (e: MouseEvent, d) => {
        if (!putBack.current) showTip(e, text(d));
      })
      .on("mouseleave", function () {
        select(this.parentNode as SVGGElement)
          .select(".rel-edge__line")
          .attr("stroke-width", 2.5);
        hideTip();
      })
      .on("click", (e: MouseEvent, d) => {
        e.stopPropagation();
        latest.current.onSelectRelationship(d.shown.relationship.id);
      });
    fade(edgeSel.select(".rel-edge__line")).attr("opacity", (d: EdgeDatum) =>
      focus && !touches(d) ? FADED_EDGE : 1,
    );

    const nodeSel = select(nodeLayer.current!)
      .select<SVGGElement>("g.rel-nodes")
      .selectAll<SVGGElement, NodeDatum>("g.rel-node")
      .data(nodes, (d) => d.id)
      .join(
        (enter) => {
          const g = enter.append("g").attr("class", "rel-node").attr("opacity", 0);
          g.append("circle").attr("class", "rel-node__circle");
          g.append("text")
            .attr("class", "rel-node__initial")
            .attr("text-anchor", "middle")
            .attr("dy", "0.35em");
          g.append("text").attr("class", "rel-node__name").attr("text-anchor", "middle");
          g.transition("enter").duration(300).attr("opacity", 1);
          return g;
        },
        (update) => update,
        (exit) => exit.transition("exit").duration(200).attr("opacity", 0).remove(),
      );
    nodeSel
      .attr("data-character-id", (d) => d.id)
      .attr("transform", (d) => `translate(${mem.get(d.id)!.x},${mem.get(d.id)!.y})`)
      .classed("is-focused", (d) => d.id === focus);
    nodeSel.select(".rel-node__circle").attr("r", (d) => d.radius);
    nodeSel
      .select(".rel-node__initial")
      .text((d) => (p.pictureUrl(d.character) ? "" : initial(d.character.name)));
    // The whole name, in short lines under the node.
    nodeSel
      .select(".rel-node__name")
      .attr("y", (d) => d.radius + 14)
      .selectAll("tspan")
      .data((d) => nameLines(d.character.name, 16))
      .join("tspan")
      .attr("x", 0)
      .attr("dy", (_, i) => (i === 0 ? 0 : "1.15em"))
      .text((line) => line);
    nodeSel
      .selectAll<SVGImageElement, NodeDatum>("image")
      .data((d) => {
        const url = p.pictureUrl(d.character);
        return url ? [{ ...d, url }] : [];
      })
      .join("image")
      .attr("href", (d) => (d as NodeDatum & { url: string }).url)
      .attr("x", (d) => -d.radius)
      .attr("y", (d) => -d.radius)
      .attr("width", (d) => 2 * d.radius)
      .attr("height", (d) => 2 * d.radius)
      .attr("preserveAspectRatio", "xMidYMid slice")
      .style("clip-path", (d) => `circle(${d.radius}px)`);
    fade(nodeSel).attr("opacity", (d: NodeDatum) => (focus && !near.has(d.id) ? FADED_NODE : 1));

    // Takes the pressed node and its lines out of the still layers, into the lifted ones.
    const lift = (node: SVGGElement, touching: Selection<SVGGElement, EdgeDatum, SVGGElement, unknown>) => {
      putBack.current?.();
      const edgesHome = edgeLayer.current!.querySelector<SVGGElement>("g.rel-edges");
      const nodesHome = node.parentNode;
      if (!edgesHome || !nodesHome) return;
      const lines = touching.nodes().map((el) => ({ el, next: el.nextSibling }));
      for (const { el } of lines) liftedEdgeLayer.current!.appendChild(el);
      liftedNodeLayer.current!.appendChild(node);
      putBack.current = () => {
        putBack.current = null;
        // Back to front, so that each line's old neighbour is home again before it.
        for (const { el, next } of lines.reverse())
          edgesHome.insertBefore(el, next?.parentNode === edgesHome ? next : null);
        // A pressed node stays above the others.
        nodesHome.appendChild(node);
      };
    };

    let moved = 0;
    let start: Point = { x: 0, y: 0 };
    let touching: Selection<SVGGElement, EdgeDatum, SVGGElement, unknown> = edgeSel.filter(() => false);
    nodeSel.call(
      drag<SVGGElement, NodeDatum>()
        .on("start", function (e, d) {
          moved = 0;
          start = { x: e.x, y: e.y };
          touching = edgeSel.filter(
            (x) =>
              x.shown.relationship.character_a_id === d.id || x.shown.relationship.character_b_id === d.id,
          );
          lift(this, touching);
        })
        .on("drag", function (e, d) {
          moved = Math.max(moved, Math.hypot(e.x - start.x, e.y - start.y));
          const at = mem.get(d.id)!;
          at.x += e.dx;
          at.y += e.dy;
          this.setAttribute("transform", `translate(${at.x},${at.y})`);
          // Every line of the node's bundles follows; the others stay as they are.
          const fresh = new Map(
            edgeLines(
              touching.data().map((x) => x.shown.relationship),
              (id) => mem.get(id),
              (id) => radius.get(id) ?? 16,
            ).map((l) => [l.id, l]),
          );
          touching.each((x) => (x.line = fresh.get(x.shown.relationship.id) ?? x.line));
          placeEdges(touching);
        })
        .on("end", (_e, d) => {
          putBack.current?.();
          if (moved > 4) {
            const at = mem.get(d.id)!;
            latest.current.onSavePosition(d.id, { x: at.x, y: at.y });
          } else latest.current.onFocus(latest.current.focusedId === d.id ? null : d.id);
        }),
    );

    function placeEdges(sel: Selection<SVGGElement, EdgeDatum, SVGGElement, unknown>) {
      sel
        .selectAll<SVGLineElement, EdgeDatum>("line")
        .attr("x1", (d) => d.line.x1)
        .attr("y1", (d) => d.line.y1)
        .attr("x2", (d) => d.line.x2)
        .attr("y2", (d) => d.line.y2);
      sel
        .select(".rel-edge__label")
        .attr("x", (d) => (d.line.x1 + d.line.x2) / 2)
        .attr("y", (d) => (d.line.y1 + d.line.y2) / 2 - 6);
    }
  }

  const showTip = (e: MouseEvent, text: string) => {
    const tip = tooltip.current!;
    const box = host.current!.getBoundingClientRect();
    tip.textContent = text;
    tip.style.display = "block";
    tip.style.left = `${e.clientX - box.left + 12}px`;
    tip.style.top = `${e.clientY - box.top - 8}px`;
  };
  const hideTip = () => {
    tooltip.current!.style.display = "none";
  };

  const { width, height } = size;
  return (
    <div
      ref={host}
      className="rel-map"
      data-testid="network-map"
      onClick={(e) => {
        const target = e.target as Element;
        if (!target.closest(".rel-map__svg") || target.closest(".rel-node, .rel-edge")) return;
        props.onFocus(null);
      }}
    >
      <svg ref={svgRef} className="rel-map__svg" width={width} height={height}>
        <defs />
        <g ref={edgeLayer}>
          <g className="rel-edges" />
        </g>
      </svg>
      <svg className="rel-map__svg rel-map__svg--above rel-map__svg--lifted" width={width} height={height}>
        <g ref={liftedEdgeLayer} />
      </svg>
      <svg className="rel-map__svg rel-map__svg--above" width={width} height={height}>
        <g ref={nodeLayer}>
          <g className="rel-nodes" />
        </g>
      </svg>
      <svg className="rel-map__svg rel-map__svg--above rel-map__svg--lifted" width={width} height={height}>
        <g ref={liftedNodeLayer} />
      </svg>
      <EdgeLegend types={props.shown.map((s) => s.type)} />
      <div ref={tooltip} className="rel-tooltip" />
    </div>
  );
}

/** The colour of each kind of line on the map, for the kinds it shows. */
export function legendTypes(types: readonly string[]): string[] {
  const present = new Set(types);
  const known = RELATIONSHIP_TYPES.map((t) => t.value).filter((t) => present.has(t));
  return [...known, ...[...present].filter((t) => !known.includes(t)).sort()];
}

function EdgeLegend({ types }: { types: readonly string[] }) {
  const shown = legendTypes(types);
  if (shown.length === 0) return null;
  return (
    <div className="org-legend rel-legend">
      {shown.map((t) => (
        <span key={t} className="org-legend__row">
          <svg width={24} height={8} aria-hidden="true">
            <line
              x1={0}
              x2={24}
              y1={4}
              y2={4}
              stroke={typeColor(t)}
              strokeWidth={2.5}
              strokeDasharray={typeDash(t)}
            />
          </svg>
          {typeLabel(t)}
        </span>
      ))}
    </div>
  );
}
