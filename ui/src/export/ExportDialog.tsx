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
  const trim = trimSizeOf(s.pageWidth, s.pageHeight);
  return (
    <div className="export-settings">
      <Section title="Page" initiallyOpen>
        <Field label="Page Size">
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
        </Field>
        <Field label="Width (in)">
          <NumberInput
            label="Width (in)"
            value={s.pageWidth}
            min={3}
            max={15}
            suffix="in"
            onChange={(v) => update({ pageWidth: v })}
          />
        </Field>
        <Field label="Height (in)">
          <NumberInput
            label="Height (in)"
            value={s.pageHeight}
            min={4}
            max={20}
            suffix="in"
            onChange={(v) => update({ pageHeight: v })}
          />
        </Field>
      </Section>
      <Section title="Margins" initiallyOpen>
        <Field label="Top">
          <NumberInput
            label="Top"
            value={s.marginTop}
            min={0.2}
            max={3}
            suffix="in"
            onChange={(v) => update({ marginTop: v })}
          />
        </Field>
        <Field label="Bottom">
          <NumberInput
            label="Bottom"
            value={s.marginBottom}
            min={0.2}
            max={3}
            suffix="in"
            onChange={(v) => update({ marginBottom: v })}
          />
        </Field>
        <Field label={s.mirrorMargins ? "Inside (gutter)" : "Left"}>
          <NumberInput
            label={s.mirrorMargins ? "Inside (gutter)" : "Left"}
            value={s.marginInside}
            min={0.2}
            max={3}
            suffix="in"
            onChange={(v) => update({ marginInside: v })}
          />
        </Field>
        <Field label={s.mirrorMargins ? "Outside" : "Right"}>
          <NumberInput
            label={s.mirrorMargins ? "Outside" : "Right"}
            value={s.marginOutside}
            min={0.2}
            max={3}
            suffix="in"
            onChange={(v) => update({ marginOutside: v })}
          />
        </Field>
        <Field label="Mirror Margins" hint="Swap inside/outside on alternating pages for print binding">
          <Toggle
            label="Mirror Margins"
            value={s.mirrorMargins}
            on="On"
            off="Off"
            onChange={(v) => update({ mirrorMargins: v })}
          />
        </Field>
      </Section>
      <Section title="Typography" initiallyOpen>
        <Field label="Font Family">
          <select
            aria-label="Font Family"
            value={s.fontFamily}
            onChange={(e) => update({ fontFamily: e.target.value })}
          >
            {fontGroups([
              ["serif", "Serif — Body Text"],
              ["display", "Display — Headings"],
              ["sans-serif", "Sans-Serif — Modern"],
            ])}
          </select>
        </Field>
        <Field label="Heading Font" hint="Leave as 'Same as body' to use the body font for headings">
          <select
            aria-label="Heading Font"
            value={s.headingFontFamily}
            onChange={(e) => update({ headingFontFamily: e.target.value })}
          >
            <option value="">Same as body font</option>
            {fontGroups([
              ["display", "Display"],
              ["serif", "Serif"],
              ["sans-serif", "Sans-Serif"],
            ])}
          </select>
        </Field>
        <Field label="Font Size">
          <NumberInput
            label="Font Size"
            value={s.fontSize}
            min={8}
            max={18}
            step={0.5}
            suffix="pt"
            onChange={(v) => update({ fontSize: v })}
          />
        </Field>
        <Field label="Line Spacing">
          <NumberInput
            label="Line Spacing"
            value={s.lineSpacing}
            min={1}
            max={3}
            step={0.1}
            suffix="×"
            onChange={(v) => update({ lineSpacing: v })}
          />
        </Field>
        <Field label="Paragraph Spacing" hint="Extra space between paragraphs (0 = automatic based on style)">
          <NumberInput
            label="Paragraph Spacing"
            value={s.paragraphSpacing}
            min={0}
            max={3}
            step={0.1}
            suffix="em"
            onChange={(v) => update({ paragraphSpacing: v })}
          />
        </Field>
        <Field label="Paragraph Style">
          <Choice
            label="Paragraph Style"
            value={s.paragraphStyle}
            options={[
              ["indented", "Indented first line"],
              ["block", "Block (no indent, space between)"],
            ]}
            onChange={(v) => update({ paragraphStyle: v })}
          />
        </Field>
        {s.paragraphStyle === "indented" && (
          <Field label="First-line Indent">
            <NumberInput
              label="First-line Indent"
              value={s.firstLineIndent}
              min={0}
              max={1.5}
              suffix="in"
              onChange={(v) => update({ firstLineIndent: v })}
            />
          </Field>
        )}
        <Field label="Hyphenation" hint="Enable automatic word hyphenation at line breaks">
          <Toggle
            label="Hyphenation"
            value={s.hyphenation}
            on="On"
            off="Off"
            onChange={(v) => update({ hyphenation: v })}
          />
        </Field>
        <Field label="Drop Caps" hint="Enlarge the first letter of each chapter">
          <Toggle
            label="Drop Caps"
            value={s.dropCaps}
            on="On"
            off="Off"
            onChange={(v) => update({ dropCaps: v })}
          />
        </Field>
      </Section>
      <Section title="Page Numbers" initiallyOpen>
        <Field label="Page Numbers">
          <Choice
            label="Page Numbers"
            value={s.pageNumbers}
            options={[
              ["none", "None"],
              ["bottom-center", "Bottom centre"],
              ["bottom-outside", "Bottom outside (alternating)"],
              ["top-outside", "Top outside (alternating)"],
            ]}
            onChange={(v) => update({ pageNumbers: v })}
          />
        </Field>
        <Field label="Include Table of Contents" hint="The preview only shows the first two chapters">
          <Toggle
            label="Include Table of Contents"
            value={s.includeToc}
            on="Yes"
            off="No"
            onChange={(v) => update({ includeToc: v })}
          />
        </Field>
      </Section>
      <Section title="Chapters" initiallyOpen={false}>
        <Field label="Chapter Heading Alignment">
          <Choice
            label="Chapter Heading Alignment"
            value={s.chapterAlignment}
            options={[
              ["center", "Centre"],
              ["left", "Left"],
            ]}
            onChange={(v) => update({ chapterAlignment: v })}
          />
        </Field>
        <Field label="Chapter Number Format" hint="Show a number label above each chapter heading">
          <Choice
            label="Chapter Number Format"
            value={s.chapterNumberFormat}
            options={[
              ["none", "None"],
              ["numeric", "Numeric (Chapter 1, Chapter 2…)"],
              ["word", "Words (Chapter One, Chapter Two…)"],
              ["roman", "Roman (Chapter I, Chapter II…)"],
            ]}
            onChange={(v) => update({ chapterNumberFormat: v })}
          />
        </Field>
        <Field label="Chapter Start">
          <Choice
            label="Chapter Start"
            value={s.chapterStartOn}
            options={[
              ["next-page", "Next page"],
              ["right-page", "Right page (recto)"],
            ]}
            onChange={(v) => update({ chapterStartOn: v })}
          />
        </Field>
      </Section>
      <Section title="Scene Breaks" initiallyOpen={false}>
        <Field label="Scene Break Text">
          <input
            aria-label="Scene Break Text"
            type="text"
            value={s.sceneBreakText}
            onChange={(e) => update({ sceneBreakText: e.target.value })}
          />
        </Field>
        <Field label="Scene Break Spacing">
          <Choice
            label="Scene Break Spacing"
            value={s.sceneBreakSpacing}
            options={[
              ["normal", "Normal"],
              ["wide", "Wide"],
            ]}
            onChange={(v) => update({ sceneBreakSpacing: v })}
          />
        </Field>
      </Section>
      <Section title="Title Page" initiallyOpen={false}>
        <Field label="Include Title Page">
          <Toggle
            label="Include Title Page"
            value={s.includeTitlePage}
            on="Yes"
            off="No"
            onChange={(v) => update({ includeTitlePage: v })}
          />
        </Field>
        {s.includeTitlePage && (
          <>
            <Field label="Author Name">
              <input
                aria-label="Author Name"
                type="text"
                placeholder="Leave blank to omit"
                value={s.authorName}
                onChange={(e) => update({ authorName: e.target.value })}
              />
            </Field>
            <Field label="Title Page Alignment">
              <Choice
                label="Title Page Alignment"
                value={s.titlePageAlignment}
                options={[
                  ["center", "Centre"],
                  ["left", "Left"],
                ]}
                onChange={(v) => update({ titlePageAlignment: v })}
              />
            </Field>
          </>
        )}
      </Section>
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
