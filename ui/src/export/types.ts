// The records the export dialog exchanges with the core.

export type ExportScene = {
  name: string;
  html: string;
  scene_type: string;
  /** A page the import found after the manuscript's last chapter; absent for none. */
  end_matter?: boolean;
};
export type ExportChapter = {
  name: string;
  chapter_type: string;
  scenes: ExportScene[];
  /** How many divisions (books, parts) the chapter stands in; absent for none. */
  depth?: number;
};
export type ExportBookContent = { book_name: string; chapters: ExportChapter[] };

/** The layout of one typeset export; travels with camelCase keys in this order. */
export type ExportSettings = {
  pageWidth: number;
  pageHeight: number;
  marginTop: number;
  marginBottom: number;
  marginInside: number;
  marginOutside: number;
  mirrorMargins: boolean;
  fontFamily: string;
  fontSize: number;
  lineSpacing: number;
  firstLineIndent: number;
  paragraphStyle: string;
  chapterAlignment: string;
  chapterStartOn: string;
  sceneBreakText: string;
  sceneBreakSpacing: string;
  includeTitlePage: boolean;
  authorName: string;
  pageNumbers: string;
  includeToc: boolean;
  titlePageAlignment: string;
  hyphenation: boolean;
  dropCaps: boolean;
  chapterNumberFormat: string;
  paragraphSpacing: number;
  headingFontFamily: string;
  runningHeads: boolean;
};

export type PreviewPages = { svgs: string[]; totalPages: number; requestId: number };
/** The whole book's page count; null when the count was given up or failed. */
export type BookPageCount = { totalPages: number | null; requestId: number };
/** preset id, format, settings JSON text */
export type ExportPresetOverride = [string, string, string];
