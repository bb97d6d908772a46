// The export dialog: format, preset and every setting beside a live preview
// of the first pages.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { fileAddress } from "../manuscript/sidebar/CoverControl";
import { EXPORT_FONTS, EXPORT_FORMATS, EXPORT_PRESETS, findPreset, TRIM_SIZES, trimSizeOf } from "./presets";
import { formatLabel, useExportStore } from "./exportStore";
import type { ExportSettings } from "./types";

type Update = (partial: Partial<ExportSettings>) => void;

function Section({
  title,
  initiallyOpen,
  children,
}: {
  title: string;
  initiallyOpen: boolean;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <section className="export-section">
      <button
        type="button"
        className="export-section__header"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span>{title}</span>
        <span
          className={
            open ? "export-section__chevron export-section__chevron--open" : "export-section__chevron"
          }
        >
          ›
        </span>
      </button>
      {open && <div className="export-section__body">{children}</div>}
    </section>
  );
}

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="export-field">
      <span className="export-field__label">{label}</span>
      {children}
      {hint && <span className="export-field__hint">{hint}</span>}
    </label>
  );
}

function NumberInput(props: {
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  suffix: string;
  label: string;
}) {
  return (
    <span className="export-number">
      <input
        type="number"
        aria-label={props.label}
        value={props.value}
        min={props.min}
        max={props.max}
        step={props.step ?? 0.05}
        onChange={(e) => {
          const n = Number(e.target.value);
          props.onChange(e.target.value.trim() === "" || Number.isNaN(n) ? 0 : n);
        }}
      />
      <span className="export-number__suffix">{props.suffix}</span>
    </span>
  );
}

function Toggle({
  value,
  onChange,
  on,
  off,
  label,
}: {
  value: boolean;
  onChange: (v: boolean) => void;
  on: string;
  off: string;
  label: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={value}
      className={value ? "export-toggle export-toggle--on" : "export-toggle"}
      onClick={() => onChange(!value)}
    >
      {value ? on : off}
    </button>
  );
}

function Choice({
  value,
  options,
  onChange,
  label,
}: {
  value: string;
  options: [string, string][];
  onChange: (v: string) => void;
  label: string;
}) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map(([v, text]) => (
        <option key={v} value={v}>
          {text}
        </option>
      ))}
    </select>
  );
}

const fontGroups = (order: Array<[string, string]>) =>
  order.map(([category, title]) => (
    <optgroup key={category} label={title}>
      {EXPORT_FONTS.filter((f) => f.category === category).map((f) => (
        <option key={f.id} value={f.family}>
          {f.label}
        </option>
      ))}
    </optgroup>
  ));

type Keys<T> = { [K in keyof ExportSettings]: ExportSettings[K] extends T ? K : never }[keyof ExportSettings];

/** One setting's row: its label (which may follow the settings), hint and control. */
type Row = {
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

type SectionRows = { title: string; open: boolean; rows: Row[] };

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
const SECTIONS: SectionRows[] = [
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

function PageSizeSelect({ s, update }: { s: ExportSettings; update: Update }) {
  const trim = trimSizeOf(s.pageWidth, s.pageHeight);
  return (
    <select
      aria-label="Page Size"
      value={trim}
      onChange={(e) => {
        const size = TRIM_SIZES.find((t) => t.id === e.target.value);
        if (size) update({ pageWidth: size.width, pageHeight: size.height });
      }}
    >
      {TRIM_SIZES.map((t) => (
        <option key={t.id} value={t.id}>
          {t.label}
        </option>
      ))}
      {trim === "custom" && <option value="custom">Custom</option>}
    </select>
  );
}

function Control({ row, label, s, update }: { row: Row; label: string; s: ExportSettings; update: Update }) {
  switch (row.kind) {
    case "trim":
      return <PageSizeSelect s={s} update={update} />;
    case "number":
      return (
        <NumberInput
          label={label}
          value={s[row.key]}
          min={row.min}
          max={row.max}
          step={row.step}
          suffix={row.suffix}
          onChange={(v) => update({ [row.key]: v })}
        />
      );
    case "toggle":
      return (
        <Toggle
          label={label}
          value={s[row.key]}
          on={row.on}
          off={row.off}
          onChange={(v) => update({ [row.key]: v })}
        />
      );
    case "choice":
      return (
        <Choice
          label={label}
          value={s[row.key]}
          options={row.options}
          onChange={(v) => update({ [row.key]: v })}
        />
      );
    case "text":
      return (
        <input
          aria-label={label}
          type="text"
          placeholder={row.placeholder}
          value={s[row.key]}
          onChange={(e) => update({ [row.key]: e.target.value })}
        />
      );
    case "font":
      return (
        <select aria-label={label} value={s[row.key]} onChange={(e) => update({ [row.key]: e.target.value })}>
          {row.sameAsBody && <option value="">Same as body font</option>}
          {fontGroups(row.groups)}
        </select>
      );
  }
}

function SettingsPanel({
  s,
  update,
  format,
  cover,
}: {
  s: ExportSettings;
  update: Update;
  format: string;
  cover: string;
}) {
  return (
    <div className="export-settings">
      {SECTIONS.map((section) => (
        <Section key={section.title} title={section.title} initiallyOpen={section.open}>
          {section.rows
            .filter((row) => row.shown?.(s) ?? true)
            .map((row) => {
              const label = typeof row.label === "function" ? row.label(s) : row.label;
              return (
                <Field key={"key" in row ? row.key : row.kind} label={label} hint={row.hint}>
                  <Control row={row} label={label} s={s} update={update} />
                </Field>
              );
            })}
        </Section>
      ))}
      {format === "epub" && (
        <Section title="Cover Image" initiallyOpen={false}>
          {cover ? (
            <div className="export-cover">
              <img src={fileAddress(cover)} alt="Cover" />
              <p className="export-field__hint">This cover will be embedded in the EPUB.</p>
            </div>
          ) : (
            <p className="export-field__hint">No cover image set.</p>
          )}
          <p className="export-field__hint">Manage the cover image from the book's context panel.</p>
        </Section>
      )}
    </div>
  );
}

function PreviewPanel() {
  const svgs = useExportStore((s) => s.previewSvgs);
  const page = useExportStore((s) => s.previewPage);
  const loading = useExportStore((s) => s.previewLoading);
  const error = useExportStore((s) => s.previewError);
  const contentLoading = useExportStore((s) => s.contentLoading);
  const setPage = useExportStore((s) => s.setPreviewPage);
  const refresh = useExportStore((s) => s.refreshPreview);
  // One image address per page, released when the pages change.
  const urls = useMemo(
    () => svgs.map((svg) => URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }))),
    [svgs],
  );
  useEffect(() => () => urls.forEach((u) => URL.revokeObjectURL(u)), [urls]);
  const index = Math.min(page, Math.max(0, svgs.length - 1));

  let body: ReactNode;
  if (contentLoading) {
    body = (
      <p className="export-preview__status">
        <span className="spinner" /> Loading book content…
      </p>
    );
  } else if (error) {
    body = (
      <div className="export-preview__status">
        <p>Preview error: {error}</p>
        <button type="button" className="button button--small" onClick={() => void refresh()}>
          Retry
        </button>
      </div>
    );
  } else if (svgs.length === 0 && loading) {
    body = (
      <p className="export-preview__status">
        <span className="spinner" /> Generating preview…
      </p>
    );
  } else if (svgs.length === 0) {
    body = <p className="export-preview__status">Preview will appear here</p>;
  } else {
    body = (
      <div className="export-preview__page">
        <img src={urls[index]} alt={`Page ${index + 1}`} className="export-preview__image" />
        {loading && <span className="spinner export-preview__busy" />}
      </div>
    );
  }
  return (
    <div className="export-preview" aria-label="Preview">
      {body}
      {svgs.length > 1 && !error && (
        <div className="export-preview__nav">
          <button
            type="button"
            className="button button--small"
            disabled={index === 0}
            onClick={() => setPage(index - 1)}
          >
            ‹ Prev
          </button>
          <span>
            Page {index + 1} of {svgs.length}
          </span>
          <button
            type="button"
            className="button button--small"
            disabled={index >= svgs.length - 1}
            onClick={() => setPage(index + 1)}
          >
            Next ›
          </button>
        </div>
      )}
    </div>
  );
}

export function ExportDialog() {
  const state = useExportStore();
  const { open, closeDialog } = state;
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && closeDialog();
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, closeDialog]);
  if (!open) return null;
  const preset = findPreset(state.activePresetId);
  return (
    <div className="overlay">
      <div className="dialog export-dialog" role="dialog" aria-modal="true" aria-labelledby="export-title">
        <header className="export-dialog__header">
          <h2 id="export-title" className="dialog__title">
            Export
          </h2>
          <button type="button" className="export-dialog__close" title="Close" onClick={closeDialog}>
            ×
          </button>
        </header>
        <div className="export-dialog__toolbar">
          <span className="export-field__label">Format</span>
          <div className="export-tabs" role="tablist">
            {EXPORT_FORMATS.map((f) => (
              <button
                key={f.value}
                type="button"
                role="tab"
                aria-selected={state.format === f.value}
                className={state.format === f.value ? "export-tab export-tab--active" : "export-tab"}
                onClick={() => state.setFormat(f.value)}
              >
                {f.label}
              </button>
            ))}
          </div>
          <span className="export-field__label">Preset</span>
          <select
            aria-label="Preset"
            value={state.activePresetId}
            onChange={(e) => void state.selectPreset(e.target.value)}
          >
            {!preset && <option value={state.activePresetId}>{state.activePresetId}</option>}
            {EXPORT_PRESETS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
          {state.modified && (
            <button
              type="button"
              className="button button--small"
              title="Reset to preset defaults"
              onClick={state.resetToDefaults}
            >
              Reset
            </button>
          )}
        </div>
        {preset && (
          <p className="export-dialog__description">
            {preset.description}
            {state.modified && <span className="export-badge">Modified</span>}
          </p>
        )}
        <div className="export-dialog__body">
          <SettingsPanel
            s={state.settings}
            update={state.updateSettings}
            format={state.format}
            cover={state.coverImagePath}
          />
          <PreviewPanel />
        </div>
        {state.error && <p className="export-dialog__error">{state.error}</p>}
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={closeDialog}>
            Cancel
          </button>
          <button
            type="button"
            className="button button--primary"
            disabled={state.exporting}
            onClick={() => void state.doExport()}
          >
            {state.exporting ? "Exporting…" : `Export ${formatLabel(state.format)}`}
          </button>
        </div>
      </div>
    </div>
  );
}
