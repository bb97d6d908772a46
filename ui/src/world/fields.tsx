// Form controls of the story-bible pages.
import { type KeyboardEvent, type ReactNode, type Ref, useEffect, useId, useRef, useState } from "react";
import { withTag } from "../shell/widgets/TagInput";
import { readStringList, writeAliases } from "./entityList";

/** The "i" marker beside a label: a small pop-over, closed by a second click, Escape, a click elsewhere or scrolling. */
export function InfoTip({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const onKey = (e: globalThis.KeyboardEvent) => e.key === "Escape" && close();
    const onDown = (e: MouseEvent) => !box.current?.contains(e.target as Node) && close();
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onDown);
    document.addEventListener("scroll", close, true);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("scroll", close, true);
    };
  }, [open]);
  return (
    <span className="info-tip" ref={box}>
      <button
        type="button"
        className="info-tip__marker"
        aria-label="More information"
        aria-expanded={open}
        onClick={(e) => {
          e.preventDefault();
          setOpen(!open);
        }}
      >
        i
      </button>
      {open && (
        <span className="info-tip__text" role="tooltip">
          {children}
        </span>
      )}
    </span>
  );
}

/** A field's value and change handler, bound to one key of a form's working copy. */
export function binder<T>(draft: T, edit: (patch: Partial<T>) => void) {
  return <K extends keyof T>(key: K) => ({
    value: draft[key],
    onChange: (value: T[K]) => edit({ [key]: value } as unknown as Partial<T>),
  });
}

type Common = { label: string; info?: ReactNode };

// The label names the control by id, so the info marker beside it is never the labelled element.
function Label({ label, info, children }: Common & { children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="entity-field">
      <span className="entity-field__label">
        <label htmlFor={id}>{label}</label>
        {info && <InfoTip>{info}</InfoTip>}
      </span>
      {children(id)}
    </div>
  );
}

export function TextField({
  label,
  info,
  value,
  placeholder,
  onChange,
  inputRef,
}: Common & {
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
  inputRef?: Ref<HTMLInputElement>;
}) {
  return (
    <Label label={label} info={info}>
      {(id) => (
        <input
          id={id}
          ref={inputRef}
          value={value}
          placeholder={placeholder}
          onChange={(e) => onChange(e.target.value)}
        />
      )}
    </Label>
  );
}

export function AreaField({
  label,
  info,
  value,
  placeholder,
  rows,
  onChange,
}: Common & { value: string; placeholder: string; rows: number; onChange: (value: string) => void }) {
  return (
    <Label label={label} info={info}>
      {(id) => (
        <textarea
          id={id}
          rows={rows}
          value={value}
          placeholder={placeholder}
          onChange={(e) => onChange(e.target.value)}
        />
      )}
    </Label>
  );
}

export function SelectField({
  label,
  info,
  value,
  options,
  onChange,
}: Common & {
  value: string;
  options: readonly (readonly [string, string])[];
  onChange: (value: string) => void;
}) {
  return (
    <Label label={label} info={info}>
      {(id) => (
        <select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
          {options.map(([v, text]) => (
            <option key={v} value={v}>
              {text}
            </option>
          ))}
        </select>
      )}
    </Label>
  );
}

/** A list of names kept as JSON array text: Enter or leaving adds, Backspace in the empty box removes the last. */
export function PillInput({
  label,
  info,
  value,
  placeholder,
  onChange,
}: Common & { value: string; placeholder: string; onChange: (value: string) => void }) {
  const [text, setText] = useState("");
  const pills = readStringList(value);
  const commit = () => {
    const next = withTag(pills, text);
    if (next !== pills) onChange(writeAliases(next));
    setText("");
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      commit();
    } else if (e.key === "Backspace" && text === "" && pills.length > 0) {
      onChange(writeAliases(pills.slice(0, -1)));
    }
  };
  return (
    <Label label={label} info={info}>
      {(id) => (
        <span className="tag-input">
          {pills.map((pill) => (
            <span key={pill} className="chip">
              {pill}
              <button
                type="button"
                className="chip__remove"
                aria-label={`Remove ${pill}`}
                onClick={(e) => {
                  e.preventDefault();
                  onChange(writeAliases(pills.filter((p) => p !== pill)));
                }}
              >
                ✕
              </button>
            </span>
          ))}
          <input
            id={id}
            className="tag-input__field"
            value={text}
            placeholder={pills.length === 0 ? placeholder : ""}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKey}
            onBlur={commit}
          />
        </span>
      )}
    </Label>
  );
}
