// A chapter summary as the board shows it: lines written as "- point" (or
// "* point") become a list, other lines stay paragraphs of their own.
import type { ReactNode } from "react";

const BULLET = /^\s*[-*•]\s+(.*)$/;

export type SummaryBlock = { kind: "list"; items: string[] } | { kind: "text"; text: string };

export function summaryBlocks(summary: string): SummaryBlock[] {
  const blocks: SummaryBlock[] = [];
  for (const line of summary.split("\n")) {
    const point = BULLET.exec(line)?.[1]?.trim();
    const last = blocks.at(-1);
    if (point !== undefined) {
      if (last?.kind === "list") last.items.push(point);
      else blocks.push({ kind: "list", items: [point] });
    } else if (line.trim() !== "") {
      blocks.push({ kind: "text", text: line.trim() });
    }
  }
  return blocks;
}

export function SummaryText({ summary, className }: { summary: string; className: string }): ReactNode {
  return (
    <div className={className}>
      {summaryBlocks(summary).map((block, i) =>
        block.kind === "list" ? (
          <ul key={i}>
            {block.items.map((item, j) => (
              <li key={j}>{item}</li>
            ))}
          </ul>
        ) : (
          <p key={i}>{block.text}</p>
        ),
      )}
    </div>
  );
}
