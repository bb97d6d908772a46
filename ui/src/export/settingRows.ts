// Every setting the export dialog offers, as rows of a table: the settings
// panel draws a row's control from its kind.
import type { ExportSettings } from "./types";

type Keys<T> = { [K in keyof ExportSettings]: ExportSettings[K] extends T ? K : never }[keyof ExportSettings];

/** One setting's row: its label (which may follow the settings), hint and control. */
export type Row = {
  label: string | ((s: ExportSettings) => string);
  hint?: string;
  shown?: (s: ExportSettings) => boolean;
} & (
  | { kind: "number"; key: Keys<number>; min: number; max: number; step?: number; suffix: string }
  | { kind: "toggle"; key: Keys<boolean>; on: string; off: string }
  | { kind: "choice"; key: Keys<string>; options: [string, string][] }
  | { kind: "text"; key: Keys<string>; placeholder?: string }
  | { kind: "font"; key: Keys<string>; groups: [string, string][]; sameAsBody?: boolean }
  | { kind: "trim" }
);

export type SectionRows = { title: string; open: boolean; rows: Row[] };

const margin = (label: string | ((s: ExportSettings) => string), key: Keys<number>): Row => ({
  kind: "number",
  label,
  key,
  min: 0.2,
  max: 3,
  suffix: "in",
});
const alignments: [string, string][] = [
  ["center", "Centre"],
  ["left", "Left"],
];

/** Every setting the dialog offers, section by section, in the order shown. */
export const SECTIONS: SectionRows[] = [
  {
    title: "Page",
    open: true,
    rows: [
      { kind: "trim", label: "Page Size" },
      { kind: "number", label: "Width (in)", key: "pageWidth", min: 3, max: 15, suffix: "in" },
      { kind: "number", label: "Height (in)", key: "pageHeight", min: 4, max: 20, suffix: "in" },
    ],
  },
  {
    title: "Margins",
    open: true,
    rows: [
      margin("Top", "marginTop"),
      margin("Bottom", "marginBottom"),
      margin((s) => (s.mirrorMargins ? "Inside (gutter)" : "Left"), "marginInside"),
      margin((s) => (s.mirrorMargins ? "Outside" : "Right"), "marginOutside"),
      {
        kind: "toggle",
        label: "Mirror Margins",
        hint: "Swap inside/outside on alternating pages for print binding",
        key: "mirrorMargins",
        on: "On",
        off: "Off",
      },
    ],
  },
  {
    title: "Typography",
    open: true,
    rows: [
      {
        kind: "font",
        label: "Font Family",
        key: "fontFamily",
        groups: [
          ["serif", "Serif — Body Text"],
          ["display", "Display — Headings"],
          ["sans-serif", "Sans-Serif — Modern"],
        ],
      },
      {
        kind: "font",
        label: "Heading Font",
        hint: "Leave as 'Same as body' to use the body font for headings",
        key: "headingFontFamily",
        sameAsBody: true,
        groups: [
          ["display", "Display"],
          ["serif", "Serif"],
          ["sans-serif", "Sans-Serif"],
        ],
      },
      { kind: "number", label: "Font Size", key: "fontSize", min: 8, max: 18, step: 0.5, suffix: "pt" },
      { kind: "number", label: "Line Spacing", key: "lineSpacing", min: 1, max: 3, step: 0.1, suffix: "×" },
      {
        kind: "number",
        label: "Paragraph Spacing",
        hint: "Extra space between paragraphs (0 = automatic based on style)",
        key: "paragraphSpacing",
        min: 0,
        max: 3,
        step: 0.1,
        suffix: "em",
      },
      {
        kind: "choice",
        label: "Paragraph Style",
        key: "paragraphStyle",
        options: [
          ["indented", "Indented first line"],
          ["block", "Block (no indent, space between)"],
        ],
      },
      {
        kind: "number",
        label: "First-line Indent",
        shown: (s) => s.paragraphStyle === "indented",
        key: "firstLineIndent",
        min: 0,
        max: 1.5,
        suffix: "in",
      },
      {
        kind: "toggle",
        label: "Hyphenation",
        hint: "Enable automatic word hyphenation at line breaks",
        key: "hyphenation",
        on: "On",
        off: "Off",
      },
      {
        kind: "toggle",
        label: "Drop Caps",
        hint: "Enlarge the first letter of each chapter",
        key: "dropCaps",
        on: "On",
        off: "Off",
      },
    ],
  },
  {
    title: "Page Numbers",
    open: true,
    rows: [
      {
        kind: "choice",
        label: "Page Numbers",
        key: "pageNumbers",
        options: [
          ["none", "None"],
          ["bottom-center", "Bottom centre"],
          ["bottom-outside", "Bottom outside (alternating)"],
          ["top-outside", "Top outside (alternating)"],
        ],
      },
      {
        kind: "toggle",
        label: "Running Heads",
        hint: "Book title on left pages, chapter title on right pages; none on chapter openings",
        key: "runningHeads",
        on: "On",
        off: "Off",
      },
      {
        kind: "toggle",
        label: "Include Table of Contents",
        hint: "The preview only shows the first two chapters",
        key: "includeToc",
        on: "Yes",
        off: "No",
      },
    ],
  },
  {
    title: "Chapters",
    open: false,
    rows: [
      { kind: "choice", label: "Chapter Heading Alignment", key: "chapterAlignment", options: alignments },
      {
        kind: "choice",
        label: "Chapter Number Format",
        hint: "Show a number label above each chapter heading",
        key: "chapterNumberFormat",
        options: [
          ["none", "None"],
          ["numeric", "Numeric (Chapter 1, Chapter 2…)"],
          ["word", "Words (Chapter One, Chapter Two…)"],
          ["roman", "Roman (Chapter I, Chapter II…)"],
        ],
      },
      {
        kind: "choice",
        label: "Chapter Start",
        key: "chapterStartOn",
        options: [
          ["next-page", "Next page"],
          ["right-page", "Right page (recto)"],
        ],
      },
    ],
  },
  {
    title: "Scene Breaks",
    open: false,
    rows: [
      { kind: "text", label: "Scene Break Text", key: "sceneBreakText" },
      {
        kind: "choice",
        label: "Scene Break Spacing",
        key: "sceneBreakSpacing",
        options: [
          ["normal", "Normal"],
          ["wide", "Wide"],
        ],
      },
    ],
  },
  {
    title: "Title Page",
    open: false,
    rows: [
      { kind: "toggle", label: "Include Title Page", key: "includeTitlePage", on: "Yes", off: "No" },
      {
        kind: "text",
        label: "Author Name",
        shown: (s) => s.includeTitlePage,
        key: "authorName",
        placeholder: "Leave blank to omit",
      },
      {
        kind: "choice",
        label: "Title Page Alignment",
        shown: (s) => s.includeTitlePage,
        key: "titlePageAlignment",
        options: alignments,
      },
    ],
  },
];
