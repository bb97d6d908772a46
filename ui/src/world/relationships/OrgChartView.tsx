// The Organisation lens: employers and mentors above, accomplices beside.
import { useMemo, useState } from "react";
import { BADGE_H, BADGE_W, layoutOrgChart } from "./orgChart";
import { initial, nameLines, relationEdges, typeColor } from "./relationshipTypes";
import type { LensViewProps } from "./FamilyTreeView";
import { useZoomLayer } from "./useZoomLayer";

const LEGEND: Record<string, { label: string; dash?: string }> = {
  employer: { label: "Employs" },
  mentor: { label: "Mentors", dash: "6,3" },
  accomplice: { label: "Accomplice", dash: "3,3" },
};

/**
 * A name in the badge: whole, in up to three lines beside the picture; only a
 * name longer than that loses its end.
 */
export function badgeLines(name: string): string[] {
  const lines = nameLines(name, 17);
  if (lines.length <= 3) return lines;
  return [...lines.slice(0, 2), `${[...lines[2]!].slice(0, 16).join("")}…`];
}

export function OrgChartView({ characters, relationships, focusedId, onFocus, pictureUrl }: LensViewProps) {
  const layout = useMemo(() => layoutOrgChart(relationEdges(relationships)), [relationships]);
  const byId = new Map(characters.map((c) => [c.id, c]));
  const badges = layout.badges.filter((b) => byId.has(b.id));
  const key = badges.map((b) => `${b.id}:${b.x}:${b.y}`).join("|");
  const { host, svg, layer, size } = useZoomLayer(
    badges.flatMap((b) => [
      { x: b.x - BADGE_W / 2, y: b.y, r: BADGE_H / 2 },
      { x: b.x + BADGE_W / 2, y: b.y, r: BADGE_H / 2 },
    ]),
    key,
  );
  const [hover, setHover] = useState<string | null>(null);
  const lit = new Set<string>();
  if (hover) {
    lit.add(hover);
    for (const l of layout.links) {
      if (l.from === hover) lit.add(l.to);
      if (l.to === hover) lit.add(l.from);
    }
  }

  return (
    <div ref={host} className="rel-map" data-testid="org-chart">
      {badges.length === 0 && (
        <div className="rel-hint">
          <strong>No organisation relationships</strong>
          <span>Add employer, mentor, or accomplice relationships to see them here as an org chart.</span>
        </div>
      )}
      <svg
        ref={svg}
        width={size.width}
        height={size.height}
        onClick={(e) => e.target === e.currentTarget && onFocus(null)}
      >
        <g ref={layer}>
          {layout.links.map((l) => (
            <path
              key={l.id}
              d={l.path}
              fill="none"
              stroke={l.type === "accomplice" ? typeColor("accomplice") : typeColor(l.type)}
              strokeWidth={2}
              strokeDasharray={LEGEND[l.type]?.dash}
              style={{
                transition: "opacity 200ms",
                opacity: hover && !(lit.has(l.from) && lit.has(l.to)) ? 0.1 : 1,
              }}
            />
          ))}
          {badges.map((b) => {
            const c = byId.get(b.id)!;
            const url = pictureUrl(c);
            return (
              <g
                key={b.id}
                className={`org-badge${focusedId === b.id ? " is-focused" : ""}`}
                data-character-id={b.id}
                transform={`translate(${b.x},${b.y})`}
                style={{ transition: "opacity 200ms", opacity: hover && !lit.has(b.id) ? 0.15 : 1 }}
                onMouseEnter={() => setHover(b.id)}
                onMouseLeave={() => setHover(null)}
                onClick={(e) => {
                  e.stopPropagation();
                  onFocus(focusedId === b.id ? null : b.id);
                }}
              >
                <rect x={-BADGE_W / 2} y={-BADGE_H / 2} width={BADGE_W} height={BADGE_H} rx={6} />
                <circle className="rel-node__circle" cx={-57} r={15} />
                {url ? (
                  <image
                    href={url}
                    x={-72}
                    y={-15}
                    width={30}
                    height={30}
                    preserveAspectRatio="xMidYMid slice"
                    style={{ clipPath: "circle(15px)" }}
                  />
                ) : (
                  <text className="rel-node__initial" x={-57} textAnchor="middle" dy="0.35em">
                    {initial(c.name)}
                  </text>
                )}
                <text className="org-badge__name" x={-32} dy="0.35em">
                  {badgeLines(c.name).map((line, i, lines) => (
                    <tspan
                      key={i}
                      x={-32}
                      dy={i === 0 ? `${0.35 - ((lines.length - 1) * 1.15) / 2}em` : "1.15em"}
                    >
                      {line}
                    </tspan>
                  ))}
                </text>
              </g>
            );
          })}
        </g>
      </svg>
      <div className="org-legend">
        {layout.types.map((t) => (
          <span key={t} className="org-legend__row">
            <svg width={24} height={8}>
              <line
                x1={0}
                x2={24}
                y1={4}
                y2={4}
                stroke={typeColor(t)}
                strokeWidth={2}
                strokeDasharray={LEGEND[t].dash}
              />
            </svg>
            {LEGEND[t].label}
          </span>
        ))}
      </div>
    </div>
  );
}
