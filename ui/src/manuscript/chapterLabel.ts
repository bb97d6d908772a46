// How a chapter is named where its number is shown too ("Chapter 2"): a name
// that is only its own label, or starts with it, does not repeat the number.
import type { Chapter } from "./types";

const UNITS = [
  "",
  "One",
  "Two",
  "Three",
  "Four",
  "Five",
  "Six",
  "Seven",
  "Eight",
  "Nine",
  "Ten",
  "Eleven",
  "Twelve",
  "Thirteen",
  "Fourteen",
  "Fifteen",
  "Sixteen",
  "Seventeen",
  "Eighteen",
  "Nineteen",
];
const TENS = ["", "", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"];
const ROMAN: [number, string][] = [
  [1000, "M"],
  [900, "CM"],
  [500, "D"],
  [400, "CD"],
  [100, "C"],
  [90, "XC"],
  [50, "L"],
  [40, "XL"],
  [10, "X"],
  [9, "IX"],
  [5, "V"],
  [4, "IV"],
  [1, "I"],
];
const SEPARATORS = [":", ".", "-", "\u2013", "\u2014", "|"];

function numberWords(n: number): string {
  if (n >= 1 && n <= 19) return UNITS[n];
  if (n >= 20 && n <= 99) return n % 10 === 0 ? TENS[n / 10] : `${TENS[Math.floor(n / 10)]}-${UNITS[n % 10]}`;
  return String(n);
}

function romanNumeral(n: number): string {
  let out = "";
  for (const [value, letters] of ROMAN) {
    while (n >= value) {
      out += letters;
      n -= value;
    }
  }
  return out;
}

/**
 * The part of a chapter's name that follows its own label: "" when the name is
 * only the label ("Chapter 2", "Chapter Two", "II", "2"), "The Storm" for
 * "Chapter 2: The Storm", and any other name as it is. The export's chapter
 * headings read names the same way.
 */
export function titleAfterLabel(name: string, n: number): string {
  const whole = name.trim();
  let rest = whole;
  if (/^chapter /i.test(rest)) rest = rest.slice("chapter ".length).trim();
  const words = numberWords(n);
  for (const label of [String(n), words, words.replace(/-/g, " "), romanNumeral(n)]) {
    if (label === "" || rest.slice(0, label.length).toLowerCase() !== label.toLowerCase()) continue;
    const tail = rest.slice(label.length).trim();
    if (tail === "") return "";
    // A separator must follow: "Chapter 10" and "Oneiric" only start alike.
    const separator = SEPARATORS.find((s) => tail.startsWith(s));
    if (separator === undefined) continue;
    const title = tail.slice(separator.length).trim();
    if (title !== "") return title;
  }
  return whole;
}

/** The chapter's number among the book's regular chapters, from 1. */
export function chapterNumber(chapters: Chapter[], chapter: Chapter): number {
  return chapters.filter((c) => c.chapter_type !== "front_matter").indexOf(chapter) + 1;
}

/** "Chapter 2: The Storm", or "Chapter 2" when the name adds nothing to the number. */
export function chapterLabel(chapters: Chapter[], chapter: Chapter): string {
  if (chapter.chapter_type === "front_matter") return chapter.name || "Book Pages";
  const n = chapterNumber(chapters, chapter);
  const title = titleAfterLabel(chapter.name, n);
  return title === "" ? `Chapter ${n}` : `Chapter ${n}: ${title}`;
}
