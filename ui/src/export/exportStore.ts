// The export dialog's state and actions: presets with per-project overrides,
// the live preview, and the export of each format.
import { create } from "zustand";
import { isAppError, saveFileDialog } from "../platform";
import { exportCommands, workspaceCommands } from "../shell/commands";
import { useProjectStore } from "../store/projectStore";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { useEditorStore } from "../manuscript/editor/editorStore";
import { EXPORT_FORMATS, EXPORT_PRESETS, findPreset, normaliseSettings, sameSettings } from "./presets";
import { sanitizeFileName } from "./sections";
import { buildDocxDocument } from "./wordExport";
import { buildMarkdown } from "./markdownExport";
import type {
  BookPageCount,
  ExportBookContent,
  ExportPresetOverride,
  ExportSettings,
  PreviewPages,
} from "./types";

export const DISCRETE_DELAY_MS = 100;
export const TYPED_DELAY_MS = 600;

type ExportState = {
  open: boolean;
  activePresetId: string;
  format: string;
  settings: ExportSettings;
  modified: boolean;
  previewSvgs: string[];
  /** The whole book's page count (the preview shows only its first pages); null until counted. */
  previewTotalPages: number | null;
  previewPage: number;
  previewLoading: boolean;
  previewError: string | null;
  exporting: boolean;
  /** An export under way, its save dialog's wait and its last steps included: Export waits for it. */
  busy: boolean;
  bookContent: ExportBookContent | null;
  contentLoading: boolean;
  error: string | null;
  /** Where the last export was written, until the next one starts. */
  writtenPath: string | null;
  coverImagePath: string;

  openDialog: () => Promise<void>;
  closeDialog: () => void;
  selectPreset: (id: string) => Promise<void>;
  setFormat: (value: string) => void;
  updateSettings: (partial: Partial<ExportSettings>) => void;
  resetToDefaults: () => void;
  refreshPreview: () => Promise<void>;
  setPreviewPage: (index: number) => void;
  doExport: () => Promise<void>;
};

/** A command failure as text: its message when it has one. */
export function failureText(failure: unknown): string {
  if (isAppError(failure)) return failure.message;
  if (failure instanceof Error) return failure.message;
  if (
    typeof failure === "object" &&
    failure !== null &&
    typeof (failure as { message?: unknown }).message === "string"
  ) {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

const builtIn = (id: string) => (findPreset(id) ?? EXPORT_PRESETS[0]).settings;
const differsFromPreset = (id: string, settings: ExportSettings) => {
  const preset = findPreset(id);
  return preset ? !sameSettings(settings, preset.settings) : false;
};

/** The book the dialog exports: the editor's, else the selection's, else the first. */
export function resolveExportBookId(): string | null {
  const editorBook = useEditorStore.getState().bookId;
  if (editorBook) return editorBook;
  const { selection, books, chapters, scenes } = useWorkspaceStore.getState();
  if (selection?.type === "book") return selection.id;
  if (selection?.type === "chapter") {
    const chapter = chapters.find((c) => c.id === selection.id);
    if (chapter) return chapter.book_id;
  }
  if (selection?.type === "scene") {
    const scene = scenes.find((s) => s.id === selection.id);
    const chapter = scene && chapters.find((c) => c.id === scene.chapter_id);
    if (chapter) return chapter.book_id;
  }
  return books[0]?.id ?? null;
}

export async function loadExportContent(): Promise<ExportBookContent> {
  const project = useProjectStore.getState().activeProject;
  if (!project) throw new Error("No active project. Open a project first.");
  await useProjectStore.getState().runBeforeSave();
  if (useWorkspaceStore.getState().books.length === 0) {
    await useWorkspaceStore.getState().loadWorkspace(project.project_id);
  }
  const bookId = resolveExportBookId();
  if (!bookId) throw new Error("No book found to export. Create a book first.");
  return exportCommands.exportBookContent<ExportBookContent>(project.project_id, bookId);
}

async function writeBytes(path: string, bytes: Uint8Array): Promise<void> {
  await exportCommands.writeExportFile(path, bytes);
}

/** Told once the writer has chosen where, as the file starts to be made. */
type Writing = () => void;

/** The path written, or null when the writer cancelled the save dialog. */
export async function exportWord(
  content: ExportBookContent,
  settings: ExportSettings,
  writing: Writing = () => undefined,
): Promise<string | null> {
  const path = await saveFileDialog({
    filters: [{ name: "Word Document", extensions: ["docx"] }],
    defaultPath: `${sanitizeFileName(content.book_name)}.docx`,
  });
  if (!path) return null;
  writing();
  const { Packer } = await import("docx");
  const blob = await Packer.toBlob(buildDocxDocument(content, settings));
  await writeBytes(path, new Uint8Array(await blob.arrayBuffer()));
  return path;
}

/** The path written, or null when cancelled or failed (the failure is shown here). */
export async function exportMarkdown(writing: Writing = () => undefined): Promise<string | null> {
  try {
    const content = await loadExportContent();
    const path = await saveFileDialog({
      filters: [{ name: "Markdown", extensions: ["md"] }],
      defaultPath: `${sanitizeFileName(content.book_name)}.md`,
    });
    if (!path) return null;
    writing();
    await exportCommands.writeExportTextFile(path, buildMarkdown(content));
    return path;
  } catch (failure) {
    console.error("Export to Markdown failed:", failure);
    window.alert(`Export failed: ${failureText(failure)}`);
    return null;
  }
}

let requestCounter = 0;
// One export at a time, from the save dialog's wait to its last step.
let exportRunning = false;
let newestRequest = 0;
let previewTimer: ReturnType<typeof setTimeout> | null = null;
let authorTimer: ReturnType<typeof setTimeout> | null = null;

const DISCRETE_KEYS = new Set([
  "paragraphStyle",
  "chapterAlignment",
  "chapterStartOn",
  "sceneBreakSpacing",
  "pageNumbers",
  "titlePageAlignment",
  "chapterNumberFormat",
  "fontFamily",
  "headingFontFamily",
]);

export const useExportStore = create<ExportState>()((set, get) => {
  const schedulePreview = (delay: number) => {
    if (previewTimer) clearTimeout(previewTimer);
    previewTimer = setTimeout(() => {
      previewTimer = null;
      void get().refreshPreview();
    }, delay);
  };
  const projectId = () => useProjectStore.getState().activeProject?.project_id ?? null;
  const countPages = async (requestId: number, settings: ExportSettings) => {
    try {
      const answer = await exportCommands.countBookPages<BookPageCount>(settings, requestId);
      if (requestId === newestRequest && answer.totalPages !== null)
        set({ previewTotalPages: answer.totalPages });
    } catch {
      // The pages stay shown without a count.
    }
  };
  const readOverrides = async (id: string): Promise<ExportPresetOverride[]> => {
    try {
      return await exportCommands.getExportOverrides<ExportPresetOverride[]>(id);
    } catch {
      return [];
    }
  };

  return {
    open: false,
    activePresetId: EXPORT_PRESETS[0].id,
    format: "pdf",
    settings: { ...EXPORT_PRESETS[0].settings },
    modified: false,
    previewSvgs: [],
    previewTotalPages: null,
    previewPage: 0,
    previewLoading: false,
    previewError: null,
    exporting: false,
    busy: false,
    bookContent: null,
    contentLoading: false,
    error: null,
    writtenPath: null,
    coverImagePath: "",

    openDialog: async () => {
      set({
        open: true,
        contentLoading: true,
        error: null,
        writtenPath: null,
        previewError: null,
        previewSvgs: [],
        previewTotalPages: null,
        previewPage: 0,
      });
      const id = projectId();
      if (!id) {
        set({ contentLoading: false, error: "No active project" });
        return;
      }
      try {
        const [content, selection, author] = await Promise.all([
          loadExportContent(),
          exportCommands
            .getExportLastSelection<[string, string]>(id)
            .catch(() => ["print-book-trade", "pdf"]),
          exportCommands.getProjectAuthor(id).catch(() => ""),
        ]);
        await exportCommands.setPreviewContent(content);
        const [presetId, format] = selection;
        const override = (await readOverrides(id)).find((o) => o[0] === presetId);
        let settings = builtIn(presetId);
        let modified = false;
        if (override) {
          try {
            settings = normaliseSettings(JSON.parse(override[2]) as ExportSettings);
            modified = differsFromPreset(presetId, settings);
          } catch {
            settings = builtIn(presetId);
            modified = false;
          }
        }
        if (author !== "") settings = { ...settings, authorName: author };
        const bookId = resolveExportBookId();
        let coverImagePath = "";
        if (bookId) coverImagePath = await workspaceCommands.getBookCoverPath(id, bookId).catch(() => "");
        if (!get().open) return;
        set({
          bookContent: content,
          contentLoading: false,
          activePresetId: presetId,
          format,
          settings: { ...settings },
          modified,
          coverImagePath,
        });
        await get().refreshPreview();
      } catch (failure) {
        set({ contentLoading: false, error: failureText(failure) });
      }
    },

    closeDialog: () => {
      if (previewTimer) clearTimeout(previewTimer);
      if (authorTimer) clearTimeout(authorTimer);
      previewTimer = null;
      authorTimer = null;
      newestRequest = ++requestCounter;
      exportCommands.clearPreviewContent().catch(() => undefined);
      set({
        open: false,
        previewSvgs: [],
        previewTotalPages: null,
        previewPage: 0,
        bookContent: null,
        error: null,
        writtenPath: null,
        previewError: null,
        exporting: false,
        previewLoading: false,
        coverImagePath: "",
      });
    },

    selectPreset: async (id) => {
      const author = get().settings.authorName;
      let settings: ExportSettings = { ...builtIn(id), authorName: author };
      set({ activePresetId: id, settings, modified: differsFromPreset(id, settings), previewPage: 0 });
      const project = projectId();
      if (project) {
        const override = (await readOverrides(project)).find((o) => o[0] === id);
        if (override) {
          try {
            settings = {
              ...normaliseSettings(JSON.parse(override[2]) as ExportSettings),
              authorName: author,
            };
            set({ settings, modified: differsFromPreset(id, settings) });
          } catch {
            // An unreadable override is ignored.
          }
        }
      }
      schedulePreview(DISCRETE_DELAY_MS);
    },

    setFormat: (value) => set({ format: value }),

    updateSettings: (partial) => {
      const settings = { ...get().settings, ...partial };
      const preset = findPreset(get().activePresetId);
      set({ settings, modified: preset ? !sameSettings(settings, preset.settings) : true });
      const project = projectId();
      if ("authorName" in partial && project) {
        if (authorTimer) clearTimeout(authorTimer);
        authorTimer = setTimeout(() => {
          authorTimer = null;
          exportCommands.setProjectAuthor(project, get().settings.authorName).catch(() => undefined);
        }, TYPED_DELAY_MS);
      }
      const discrete = Object.entries(partial).every(
        ([key, value]) => typeof value === "boolean" || DISCRETE_KEYS.has(key),
      );
      schedulePreview(discrete ? DISCRETE_DELAY_MS : TYPED_DELAY_MS);
    },

    resetToDefaults: () => {
      const preset = findPreset(get().activePresetId);
      if (!preset) return;
      set({
        settings: { ...preset.settings, authorName: get().settings.authorName },
        modified: false,
        previewPage: 0,
      });
      const project = projectId();
      if (project) exportCommands.deleteExportOverride(project, preset.id).catch(() => undefined);
      schedulePreview(DISCRETE_DELAY_MS);
    },

    refreshPreview: async () => {
      const requestId = ++requestCounter;
      newestRequest = requestId;
      set({ previewLoading: true, previewError: null });
      try {
        const settings = get().settings;
        const answer = await exportCommands.generatePreview<PreviewPages>(settings, requestId);
        if (answer.requestId !== newestRequest) return;
        set({ previewSvgs: answer.svgs, previewTotalPages: null, previewLoading: false, previewError: null });
        // The whole book is counted apart: the pages show before the count.
        void countPages(requestId, settings);
      } catch (failure) {
        if (requestId !== newestRequest) return;
        set({ previewLoading: false, previewError: failureText(failure) });
      }
    },

    setPreviewPage: (index) => set({ previewPage: index }),

    doExport: async () => {
      const { bookContent, format, settings, activePresetId, coverImagePath } = get();
      if (!bookContent || exportRunning) return;
      exportRunning = true;
      set({ error: null, writtenPath: null, busy: true });
      // "Exporting…" only from the moment the writer has chosen where.
      const writing = () => set({ exporting: true });
      try {
        const name = sanitizeFileName(bookContent.book_name);
        let written: string | null = null;
        if (format === "pdf" || format === "epub") {
          const pdf = format === "pdf";
          const path = await saveFileDialog({
            filters: [
              pdf ? { name: "PDF Document", extensions: ["pdf"] } : { name: "EPUB", extensions: ["epub"] },
            ],
            defaultPath: `${name}.${pdf ? "pdf" : "epub"}`,
          });
          if (path) {
            writing();
            const bytes = pdf
              ? await exportCommands.generatePdf<Uint8Array>(bookContent, settings)
              : await exportCommands.generateEpub<Uint8Array>(bookContent, settings, coverImagePath || null);
            await exportCommands.writeExportFile(path, bytes);
            written = path;
          }
        } else if (format === "word") {
          written = await exportWord(bookContent, settings, writing);
        } else {
          written = await exportMarkdown(writing);
        }
        const project = projectId();
        if (project) {
          await Promise.all([
            exportCommands
              .saveExportOverride(project, activePresetId, format, JSON.stringify(settings))
              .catch(() => undefined),
            exportCommands.saveExportLastSelection(project, activePresetId, format).catch(() => undefined),
          ]);
        }
        // A dialog closed meanwhile says nothing more.
        set({ exporting: false, writtenPath: get().open ? written : null });
      } catch (failure) {
        set({ exporting: false, error: `Export failed: ${failureText(failure)}` });
      } finally {
        exportRunning = false;
        set({ busy: false });
      }
    },
  };
});

export const formatLabel = (value: string) => EXPORT_FORMATS.find((f) => f.value === value)?.label ?? value;
