// The dialog's fixed lists: formats, built-in presets, trim sizes and fonts.
import type { ExportSettings } from "./types";

export const EXPORT_FORMATS = [
  { value: "pdf", label: "PDF" },
  { value: "epub", label: "EPUB" },
  { value: "word", label: "Word (.docx)" },
  { value: "markdown", label: "Markdown (.md)" },
] as const;

export type ExportPreset = { id: string; label: string; description: string; settings: ExportSettings };

type Varying = Pick<
  ExportSettings,
  | "pageWidth"
  | "pageHeight"
  | "marginTop"
  | "marginBottom"
  | "marginInside"
  | "marginOutside"
  | "mirrorMargins"
  | "fontSize"
  | "lineSpacing"
  | "firstLineIndent"
  | "paragraphStyle"
  | "chapterAlignment"
  | "chapterStartOn"
  | "sceneBreakText"
  | "sceneBreakSpacing"
  | "pageNumbers"
  | "includeToc"
  | "hyphenation"
>;

// Every key in wire order, so two settings compare equal by their JSON text.
function settings(v: Varying): ExportSettings {
  return {
    pageWidth: v.pageWidth,
    pageHeight: v.pageHeight,
    marginTop: v.marginTop,
    marginBottom: v.marginBottom,
    marginInside: v.marginInside,
    marginOutside: v.marginOutside,
    mirrorMargins: v.mirrorMargins,
    fontFamily: "EB Garamond",
    fontSize: v.fontSize,
    lineSpacing: v.lineSpacing,
    firstLineIndent: v.firstLineIndent,
    paragraphStyle: v.paragraphStyle,
    chapterAlignment: v.chapterAlignment,
    chapterStartOn: v.chapterStartOn,
    sceneBreakText: v.sceneBreakText,
    sceneBreakSpacing: v.sceneBreakSpacing,
    includeTitlePage: true,
    authorName: "",
    pageNumbers: v.pageNumbers,
    includeToc: v.includeToc,
    titlePageAlignment: "center",
    hyphenation: v.hyphenation,
    dropCaps: false,
    chapterNumberFormat: "none",
    paragraphSpacing: 0,
    headingFontFamily: "",
    runningHeads: false,
  };
}

/** The settings with the keys in wire order; keys it lacks take the first preset's values. */
export function normaliseSettings(value: Partial<ExportSettings>): ExportSettings {
  const base = EXPORT_PRESETS[0].settings as Record<string, unknown>;
  const given = value as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(base)) out[key] = given[key] ?? base[key];
  return out as ExportSettings;
}

const common = { sceneBreakSpacing: "normal", paragraphStyle: "indented", chapterAlignment: "center" };

export const EXPORT_PRESETS: ExportPreset[] = [
  {
    id: "print-book-trade",
    label: "Print Book (Trade)",
    description: "Standard trade paperback — A5 page, serif font, traditional layout",
    settings: settings({
      ...common,
      pageWidth: 5.83,
      pageHeight: 8.27,
      marginTop: 0.8,
      marginBottom: 0.7,
      marginInside: 0.85,
      marginOutside: 0.6,
      mirrorMargins: true,
      fontSize: 11,
      lineSpacing: 1.3,
      firstLineIndent: 0.25,
      chapterStartOn: "right-page",
      sceneBreakText: "* * *",
      pageNumbers: "bottom-center",
      includeToc: true,
      hyphenation: true,
    }),
  },
  {
    id: "amazon-kdp",
    label: "Amazon KDP (Print)",
    description:
      'Optimised for Amazon Kindle Direct Publishing — 6×9" trim, KDP-compliant margins and page numbers',
    settings: settings({
      ...common,
      pageWidth: 6,
      pageHeight: 9,
      marginTop: 0.75,
      marginBottom: 0.75,
      marginInside: 0.875,
      marginOutside: 0.5,
      mirrorMargins: true,
      fontSize: 11,
      lineSpacing: 1.3,
      firstLineIndent: 0.25,
      chapterStartOn: "right-page",
      sceneBreakText: "* * *",
      pageNumbers: "bottom-center",
      includeToc: true,
      hyphenation: true,
    }),
  },
  {
    id: "amazon-kdp-ebook",
    label: "Amazon KDP (Ebook)",
    description: "EPUB optimised for Kindle — reflowable content, table of contents, minimal formatting",
    settings: settings({
      ...common,
      pageWidth: 5.5,
      pageHeight: 8.5,
      marginTop: 0.6,
      marginBottom: 0.6,
      marginInside: 0.6,
      marginOutside: 0.6,
      mirrorMargins: false,
      fontSize: 11,
      lineSpacing: 1.4,
      firstLineIndent: 0.25,
      chapterStartOn: "next-page",
      sceneBreakText: "* * *",
      pageNumbers: "none",
      includeToc: true,
      hyphenation: false,
    }),
  },
  {
    id: "standard-manuscript",
    label: "Standard Manuscript",
    description: "Industry-standard format for publisher submissions — double-spaced, serif, wide margins",
    settings: settings({
      ...common,
      pageWidth: 8.27,
      pageHeight: 11.69,
      marginTop: 1,
      marginBottom: 1,
      marginInside: 1,
      marginOutside: 1,
      mirrorMargins: false,
      fontSize: 12,
      lineSpacing: 2,
      firstLineIndent: 0.5,
      chapterStartOn: "next-page",
      sceneBreakText: "#",
      pageNumbers: "bottom-center",
      includeToc: false,
      hyphenation: false,
    }),
  },
  {
    id: "reading-copy",
    label: "Reading Copy",
    description: "Clean, comfortable layout for proofreading — generous spacing and wide margins",
    settings: settings({
      ...common,
      pageWidth: 8.27,
      pageHeight: 11.69,
      marginTop: 1,
      marginBottom: 1,
      marginInside: 1,
      marginOutside: 1,
      mirrorMargins: false,
      fontSize: 12,
      lineSpacing: 1.5,
      firstLineIndent: 0.3,
      chapterStartOn: "next-page",
      sceneBreakText: "* * *",
      pageNumbers: "bottom-center",
      includeToc: false,
      hyphenation: false,
    }),
  },
  {
    id: "ebook-digital",
    label: "Ebook / Digital",
    description: "Optimised for screen reading — block paragraphs, no indentation",
    settings: settings({
      ...common,
      paragraphStyle: "block",
      chapterAlignment: "left",
      pageWidth: 5.5,
      pageHeight: 8.5,
      marginTop: 0.6,
      marginBottom: 0.6,
      marginInside: 0.6,
      marginOutside: 0.6,
      mirrorMargins: false,
      fontSize: 11,
      lineSpacing: 1.4,
      firstLineIndent: 0,
      chapterStartOn: "next-page",
      sceneBreakText: "* * *",
      pageNumbers: "none",
      includeToc: true,
      hyphenation: false,
    }),
  },
  {
    id: "print-book-mass-market",
    label: "Print Book (Mass Market)",
    description: "Compact format for mass-market paperbacks — B-format, tight margins",
    settings: settings({
      ...common,
      pageWidth: 5.08,
      pageHeight: 7.8,
      marginTop: 0.6,
      marginBottom: 0.5,
      marginInside: 0.7,
      marginOutside: 0.5,
      mirrorMargins: true,
      fontSize: 10,
      lineSpacing: 1.2,
      firstLineIndent: 0.2,
      chapterStartOn: "right-page",
      sceneBreakText: "* * *",
      pageNumbers: "bottom-outside",
      includeToc: true,
      hyphenation: true,
    }),
  },
  {
    id: "large-print",
    label: "Large Print",
    description: 'Accessible large-print edition — bigger font, generous spacing, 7×10" trim',
    settings: settings({
      ...common,
      sceneBreakSpacing: "wide",
      pageWidth: 7,
      pageHeight: 10,
      marginTop: 0.8,
      marginBottom: 0.8,
      marginInside: 0.9,
      marginOutside: 0.7,
      mirrorMargins: true,
      fontSize: 16,
      lineSpacing: 1.5,
      firstLineIndent: 0.3,
      chapterStartOn: "next-page",
      sceneBreakText: "* * *",
      pageNumbers: "bottom-center",
      includeToc: true,
      hyphenation: false,
    }),
  },
];

export const findPreset = (id: string) => EXPORT_PRESETS.find((p) => p.id === id);

export const TRIM_SIZES = [
  { id: "pocket", label: 'Pocket (4.25 × 6.87")', width: 4.25, height: 6.875 },
  { id: "mass-market", label: 'Mass Market (4.37 × 7")', width: 4.37, height: 7 },
  { id: "b-format", label: "B-format (129 × 198 mm)", width: 5.08, height: 7.8 },
  { id: "us-digest", label: 'US Digest (5.5 × 8.5")', width: 5.5, height: 8.5 },
  { id: "a5", label: "A5 (148 × 210 mm)", width: 5.83, height: 8.27 },
  { id: "us-trade", label: 'US Trade (6 × 9")', width: 6, height: 9 },
  { id: "royal", label: 'Royal (6.14 × 9.21")', width: 6.14, height: 9.21 },
  { id: "crown", label: 'Crown (5.31 × 8.46")', width: 5.31, height: 8.46 },
  { id: "demy", label: 'Demy (5.5 × 8.5")', width: 5.5, height: 8.5 },
  { id: "large-trade", label: 'Large Trade (7 × 10")', width: 7, height: 10 },
  { id: "crown-quarto", label: "Crown Quarto (189 × 246 mm)", width: 7.44, height: 9.69 },
  { id: "a4", label: "A4 (210 × 297 mm)", width: 8.27, height: 11.69 },
  { id: "us-letter", label: 'US Letter (8.5 × 11")', width: 8.5, height: 11 },
  { id: "square-sm", label: 'Square Small (7.5 × 7.5")', width: 7.5, height: 7.5 },
  { id: "square-lg", label: 'Square Large (8.5 × 8.5")', width: 8.5, height: 8.5 },
];

/** The first trim size within 0.05 inch of both sides, or "custom". */
export function trimSizeOf(width: number, height: number): string {
  const match = TRIM_SIZES.find(
    (t) => Math.abs(t.width - width) < 0.05 && Math.abs(t.height - height) < 0.05,
  );
  return match ? match.id : "custom";
}

type FontCategory = "serif" | "display" | "sans-serif";
const font = (family: string, category: FontCategory) => ({
  id: family.toLowerCase().replace(/ /g, "-"),
  label: family,
  family,
  category,
});

export const EXPORT_FONTS = [
  font("EB Garamond", "serif"),
  font("Crimson Pro", "serif"),
  font("Lora", "serif"),
  font("Libre Baskerville", "serif"),
  font("Merriweather", "serif"),
  font("Source Serif 4", "serif"),
  font("PT Serif", "serif"),
  font("Spectral", "serif"),
  font("Cormorant Garamond", "serif"),
  font("Alegreya", "serif"),
  font("Gentium Book Plus", "serif"),
  font("Bitter", "serif"),
  font("Noto Serif", "serif"),
  font("Playfair Display", "display"),
  font("Cinzel", "display"),
  font("Cormorant", "display"),
  font("Inter", "sans-serif"),
  font("Open Sans", "sans-serif"),
  font("Lato", "sans-serif"),
  font("Source Sans 3", "sans-serif"),
];

/** Settings compare as their JSON texts. */
export const sameSettings = (a: ExportSettings, b: ExportSettings) => JSON.stringify(a) === JSON.stringify(b);
