// Figures of the project overview.
import type { Chapter, Scene } from "../types";
import { bySortOrder, isFrontMatter } from "../workspace/rules";

const plural = (n: number, noun: string, many = `${noun}s`) => `${n} ${n === 1 ? noun : many}`;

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
    plural(books, "Book"),
    plural(regular.size, "Chapter"),
    plural(sceneCount, "Scene"),
    plural(timelines, "Timeline"),
    plural(events, "Event"),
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
    ["stale", inRegular.filter((s) => s.synopsis_stale), "scene", "with outdated synopses", "scene"],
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
      text: `${rows.length} ${rows.length === 1 ? noun : `${noun}s`} ${rest}`,
    }));
  if (unresolvedItems > 0)
    list.push({
      key: "items",
      kind: "items",
      firstId: "",
      text: `${unresolvedItems} unresolved plot ${unresolvedItems === 1 ? "item" : "items"}`,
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
