// The Family lens: a read-only family tree of parents, children and couples.
import { useMemo, useState } from "react";
import type { Character, Relationship } from "../types";
import { FAMILY_RADIUS, layoutFamilyTree } from "./familyTree";
import { initial, nameLines, relationEdges } from "./relationshipTypes";
import { useZoomLayer } from "./useZoomLayer";

export type LensViewProps = {
  characters: Character[];
  relationships: Relationship[];
  focusedId: string | null;
  onFocus: (id: string | null) => void;
  pictureUrl: (c: Character) => string | null;
};

export function FamilyTreeView({ characters, relationships, focusedId, onFocus, pictureUrl }: LensViewProps) {
  const layout = useMemo(() => layoutFamilyTree(relationEdges(relationships)), [relationships]);
  const byId = new Map(characters.map((c) => [c.id, c]));
  const nodes = layout.nodes.filter((n) => byId.has(n.id));
  const key = nodes.map((n) => `${n.id}:${n.x}:${n.y}`).join("|");
  const { host, svg, layer, size } = useZoomLayer(
    nodes.map((n) => ({ x: n.x, y: n.y, r: FAMILY_RADIUS + 16 })),
    key,
  );
  const [tip, setTip] = useState<{ x: number; y: number; text: string } | null>(null);

  return (
    <div ref={host} className="rel-map" data-testid="family-tree">
      {nodes.length === 0 && (
        <div className="rel-hint">
          <strong>No family relationships</strong>
          <span>
            Add parent, child, sibling, spouse, or grandparent relationships to see them here as a family
            tree.
          </span>
        </div>
      )}
      <svg
        ref={svg}
        width={size.width}
        height={size.height}
        onClick={(e) => e.target === e.currentTarget && onFocus(null)}
      >
        <g ref={layer}>
          {layout.connectors.map((d, i) => (
            <path key={i} d={d} fill="none" stroke="#a78bfa" strokeWidth={2} />
          ))}
          {layout.couples.map((c, i) => (
            <line
              key={i}
              x1={c.x1}
              x2={c.x2}
              y1={c.y}
              y2={c.y}
              stroke="#f472b6"
              strokeWidth={c.type === "spouse" ? 2.5 : 1.5}
            />
          ))}
          {nodes.map((n) => {
            const c = byId.get(n.id)!;
            const url = pictureUrl(c);
            return (
              <g
                key={n.id}
                className={`rel-node${focusedId === n.id ? " is-focused" : ""}`}
                data-character-id={n.id}
                transform={`translate(${n.x},${n.y})`}
                onClick={(e) => {
                  e.stopPropagation();
                  onFocus(focusedId === n.id ? null : n.id);
                }}
                onMouseMove={(e) => {
                  const box = host.current!.getBoundingClientRect();
                  setTip({
                    x: e.clientX - box.left + 12,
                    y: e.clientY - box.top - 8,
                    text: `${c.name} (${c.role})`,
                  });
                }}
                onMouseLeave={() => setTip(null)}
              >
                <circle className="rel-node__circle" r={FAMILY_RADIUS} />
                {url ? (
                  <image
                    href={url}
                    x={-FAMILY_RADIUS}
                    y={-FAMILY_RADIUS}
                    width={2 * FAMILY_RADIUS}
                    height={2 * FAMILY_RADIUS}
                    preserveAspectRatio="xMidYMid slice"
                    style={{ clipPath: `circle(${FAMILY_RADIUS}px)` }}
                  />
                ) : (
                  <text className="rel-node__initial" textAnchor="middle" dy="0.35em">
                    {initial(c.name)}
                  </text>
                )}
                <text className="rel-node__name" textAnchor="middle" y={32}>
                  {nameLines(c.name, 14).map((line, i) => (
                    <tspan key={i} x={0} dy={i === 0 ? 0 : "1.15em"}>
                      {line}
                    </tspan>
                  ))}
                </text>
              </g>
            );
          })}
        </g>
      </svg>
      {tip && (
        <div className="rel-tooltip" style={{ display: "block", left: tip.x, top: tip.y }}>
          {tip.text}
        </div>
      )}
    </div>
  );
}
