// Choose several values from a long list by typing part of a label.
import { type KeyboardEvent, useEffect, useRef, useState } from "react";

export type Option = { value: string; label: string };

type Props = {
  /** The field's name: its placeholder goes once something is chosen. */
  label: string;
  options: Option[];
  selected: string[];
  onChange: (values: string[]) => void;
  placeholder?: string;
  disabled?: boolean;
};

export function offeredOptions(options: Option[], selected: string[], query: string): Option[] {
  const needle = query.toLowerCase();
  return options.filter((o) => !selected.includes(o.value) && o.label.toLowerCase().includes(needle));
}

export function SearchableMultiSelect({
  label,
  options,
  selected,
  onChange,
  placeholder = "Search...",
  disabled = false,
}: Props) {
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const chips = selected
    .map((value) => options.find((o) => o.value === value))
    .filter((o): o is Option => o !== undefined);
  const offered = offeredOptions(options, selected, query);

  const add = (option: Option) => {
    if (disabled) return;
    onChange([...selected, option.value]);
    setQuery("");
    field.current?.focus();
  };
  const remove = (value: string) => {
    if (!disabled) onChange(selected.filter((v) => v !== value));
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      // An open list takes the key; the panel or dialog around it closes only on the next.
      if (open) event.preventDefault();
      setOpen(false);
    } else if (event.key === "Enter") {
      event.preventDefault();
      const first = offered[0];
      if (first) add(first);
    } else if (event.key === "Backspace" && query === "" && selected.length > 0) {
      remove(selected[selected.length - 1]!);
    }
  };

  return (
    <div
      ref={root}
      className="multi-select"
      aria-disabled={disabled}
      onClick={() => {
        if (disabled) return;
        setOpen(true);
        field.current?.focus();
      }}
    >
      {chips.map((o) => (
        <span key={o.value} className="chip">
          {o.label}
          {!disabled && (
            <button
              type="button"
              className="chip__remove"
              aria-label={`Remove ${o.label}`}
              onClick={(e) => {
                e.stopPropagation();
                remove(o.value);
              }}
            >
              ✕
            </button>
          )}
        </span>
      ))}
      <input
        ref={field}
        className="multi-select__field"
        value={query}
        disabled={disabled}
        placeholder={selected.length === 0 ? placeholder : ""}
        aria-label={label}
        role="combobox"
        aria-expanded={open}
        onFocus={() => setOpen(true)}
        onChange={(e) => {
          setQuery(e.target.value);
          setOpen(true);
        }}
        onKeyDown={onKey}
      />
      {open && !disabled && offered.length > 0 && (
        <ul className="multi-select__list" role="listbox">
          {offered.map((o) => (
            <li
              key={o.value}
              role="option"
              aria-selected={false}
              className="multi-select__option"
              // Mouse-down, not click, so the field keeps the focus.
              onMouseDown={(e) => {
                e.preventDefault();
                add(o);
              }}
            >
              {o.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
