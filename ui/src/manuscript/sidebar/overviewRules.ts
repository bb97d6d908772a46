// Figures of the project overview.
import type { Chapter, Scene } from "../types";
import { bySortOrder, isFrontMatter, synopsisOutdated } from "../workspace/rules";
import { countOf } from "../../shell/plural";

export function structureLine(
  books: number,
  chapters: Chapter[],
  scenes: Scene[],
  timelines: number,
  events: number,
): string {
  const regular = new Set(chapters.filter((c) => !isFrontMatter(c)).map((c) => c.id));
  const sceneCount = scenes.filter((s) => regular.has(s.chapter_id)).length;
  return [
    countOf(books, "Book"),
    countOf(regular.size, "Chapter"),
    countOf(sceneCount, "Scene"),
    countOf(timelines, "Timeline"),
    countOf(events, "Event"),
  ].join(" · ");
}

export type Attention = { key: string; text: string; firstId: string; kind: "scene" | "chapter" | "items" };

export function attentionList(chapters: Chapter[], scenes: Scene[], unresolvedItems: number): Attention[] {
  const regular = chapters.filter((c) => !isFrontMatter(c));
  const regularIds = new Set(regular.map((c) => c.id));
  const inRegular = scenes.filter((s) => regularIds.has(s.chapter_id));
  const lastOfChapter = new Set(
    regular
      .map(
        (c) =>
          inRegular
            .filter((s) => s.chapter_id === c.id)
            .sort(bySortOrder)
            .at(-1)?.id,
      )
      .filter((id): id is string => !!id),
  );
  const entries: [string, { id: string }[], string, string, Attention["kind"]][] = [
    [
      "no-synopsis",
      inRegular.filter((s) => s.word_count > 0 && s.synopsis.trim() === ""),
      "scene",
      "with no synopsis",
      "scene",
    ],
    ["unsummarised", regular.filter((c) => c.summary.trim() === ""), "chapter", "unsummarised", "chapter"],
    [
      "ai-updated",
      inRegular.filter((s) => s.status === "ai_updated"),
      "scene",
      "flagged AI updated",
      "scene",
    ],
    ["stale", inRegular.filter(synopsisOutdated), "scene", "with outdated synopses", "scene"],
    [
      "empty",
      inRegular.filter((s) => s.word_count === 0 && !lastOfChapter.has(s.id)),
      "scene",
      "with no content",
      "scene",
    ],
  ];
  const list: Attention[] = entries
    .filter(([, rows]) => rows.length > 0)
    .map(([key, rows, noun, rest, kind]) => ({
      key,
      kind,
      firstId: rows[0]!.id,
      text: `${countOf(rows.length, noun)} ${rest}`,
    }));
  if (unresolvedItems > 0)
    list.push({
      key: "items",
      kind: "items",
      firstId: "",
      text: countOf(unresolvedItems, "unresolved plot item"),
    });
  return list;
}

export function targetProgress(words: number, target: number): { percent: number; label: string } {
  const percent = Math.min(100, Math.round((words / target) * 100));
  return { percent, label: `${percent}% of ${target.toLocaleString()}` };
}

/** A stored word target is a positive whole number. */
export function parseTarget(text: string): number | null {
  const n = parseInt(text.replace(/[,\s.]/g, ""), 10);
  return Number.isFinite(n) && n > 0 ? n : null;
}
