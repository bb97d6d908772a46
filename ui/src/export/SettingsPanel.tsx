// The export dialog's settings, section by section, drawn from the rows of
// `SECTIONS`.
import { useState, type ReactNode } from "react";
import { fileAddress } from "../manuscript/sidebar/CoverControl";
import { Choice } from "../shell/widgets/Choice";
import { NumberInput } from "../shell/widgets/NumberInput";
import { Switch } from "../shell/widgets/Switch";
import { EXPORT_FONTS, TRIM_SIZES, trimSizeOf } from "./presets";
import { type Row, SECTIONS } from "./settingRows";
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
          aria-hidden="true"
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
        <Switch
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

export function SettingsPanel({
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
