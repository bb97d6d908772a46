// A new relationship as a sentence: a character, a connector, another
// character; the type decides the connector and the direction.
import {
  type KeyboardEvent as ReactKeyboardEvent,
  type Ref,
  useEffect,
  useId,
  useRef,
  useState,
} from "react";
import { useDialog } from "../../shell/focus/useDialog";
import type { Character, Relationship } from "../types";
import {
  CHOOSABLE_TYPES,
  DIRECTED_PHRASES,
  initial,
  isDirectedType,
  isPluralType,
  PLURAL_PHRASES,
  typeColor,
} from "./relationshipTypes";

export const CREATE_FAILED = "Failed to create relationship. It may already exist between these characters.";

/** The preview line of the dialog once both characters are chosen. */
export function previewSentence(a: string, b: string, type: string, label: string, mutual: boolean): string {
  if (isPluralType(type)) return `${a} & ${b} are ${PLURAL_PHRASES[type]}`;
  if (isDirectedType(type)) return `${a} ${DIRECTED_PHRASES[type]} ${b}`;
  const l = label !== "" ? label : type;
  return mutual ? `${a} & ${b} — ${l}` : `${a} → ${b} (${l})`;
}

function CharacterPicker({
  characters,
  value,
  exclude,
  autoFocus,
  label,
  inputRef,
  onChange,
}: {
  characters: Character[];
  value: Character | null;
  exclude: string | null;
  autoFocus: boolean;
  label: string;
  inputRef?: Ref<HTMLInputElement>;
  onChange: (c: Character | null, typed?: string) => void;
}) {
  const [text, setText] = useState("");
  // The match that Enter takes; the arrows move it.
  const [active, setActive] = useState(0);
  // A choice made from the keyboard leaves the focus on the chosen character.
  const [keyed, setKeyed] = useState(false);
  const listId = useId();
  if (value)
    return (
      <button
        type="button"
        autoFocus={keyed}
        className="rel-chip"
        title="Change"
        onClick={() => {
          setText(value.name);
          setActive(0);
          onChange(null);
        }}
      >
        <span className="rel-chip__initial">{initial(value.name)}</span> {value.name}
      </button>
    );
  const list = characters.filter(
    (c) => c.id !== exclude && c.name.toLowerCase().includes(text.toLowerCase()),
  );
  const current = Math.min(active, list.length - 1);
  const optionId = (i: number) => `${listId}-${i}`;
  const onKeyDown = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (list.length === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setActive(Math.max(0, Math.min(list.length - 1, current + step)));
    } else if (e.key === "Enter" && current >= 0) {
      e.preventDefault();
      setKeyed(true);
      onChange(list[current]!);
    }
  };
  return (
    <div className="rel-choose">
      <input
        ref={inputRef}
        className="input"
        placeholder="Choose character..."
        aria-label={label}
        role="combobox"
        aria-expanded={list.length > 0}
        aria-controls={list.length > 0 ? listId : undefined}
        aria-autocomplete="list"
        aria-activedescendant={current >= 0 ? optionId(current) : undefined}
        autoFocus={autoFocus}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setActive(0);
        }}
        onKeyDown={onKeyDown}
      />
      {list.length === 0 && <p className="muted">No matches</p>}
      {/* A list box holds options only, so it is there only while it has some. */}
      {list.length > 0 && (
        <div className="rel-choose__list" id={listId} role="listbox" aria-label={label}>
          {list.map((c, i) => (
            <div
              key={c.id}
              id={optionId(i)}
              role="option"
              aria-selected={i === current}
              className={`rel-picker__entry${i === current ? " is-active" : ""}`}
              // The text box keeps the focus while a match is clicked.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                setKeyed(false);
                onChange(c);
              }}
            >
              <span className="rel-chip__initial">{initial(c.name)}</span> {c.name}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function NewRelationshipDialog({
  characters,
  focused,
  onAdd,
  onClose,
}: {
  characters: Character[];
  focused: Character | null;
  onAdd: (a: string, b: string, type: string, label: string, mutual: boolean) => Promise<Relationship | null>;
  onClose: () => void;
}) {
  const [type, setType] = useState("ally");
  const [a, setA] = useState<Character | null>(focused);
  const [b, setB] = useState<Character | null>(null);
  const [label, setLabel] = useState("");
  const [mutual, setMutual] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const box = useDialog({ onEscape: onClose });
  const second = useRef<HTMLInputElement>(null);

  // Once the first character is there, the sentence goes on at the second.
  useEffect(() => {
    if (a && !b) second.current?.focus();
  }, [a]);

  const chooseType = (t: string) => {
    setType(t);
    if (isDirectedType(t)) setMutual(false);
    else if (isPluralType(t)) setMutual(true);
  };
  const connector = isPluralType(type) ? "&" : isDirectedType(type) ? DIRECTED_PHRASES[type] : "is";
  const ready = a !== null && b !== null && a.id !== b.id;

  const add = async () => {
    if (!ready || busy) return;
    setBusy(true);
    setError(null);
    try {
      const made = await onAdd(a.id, b.id, type, label, mutual);
      if (made) onClose();
      else setError(CREATE_FAILED);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="overlay" onMouseDown={(e) => !box.current?.contains(e.target as Node) && onClose()}>
      <div ref={box} className="dialog rel-dialog" role="dialog" aria-label="New Relationship">
        <div className="row">
          <h2 className="dialog__title">New Relationship</h2>
          <span className="workspace__spacer" />
          <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="field">
          <span className="field__label">Type</span>
          <div className="rel-pills">
            {CHOOSABLE_TYPES.map((t) => (
              <button
                key={t.value}
                type="button"
                className="rel-pill"
                aria-pressed={type === t.value}
                style={
                  type === t.value ? { background: t.color, borderColor: t.color, color: "#111" } : undefined
                }
                onClick={() => chooseType(t.value)}
              >
                {t.label}
              </button>
            ))}
          </div>
        </div>
        <div className="rel-sentence">
          <CharacterPicker
            characters={characters}
            value={a}
            exclude={null}
            autoFocus={!a}
            label="First character"
            onChange={setA}
          />
          <span className="rel-sentence__connector">{connector}</span>
          <CharacterPicker
            characters={characters}
            value={b}
            exclude={a?.id ?? null}
            autoFocus={false}
            label="Second character"
            inputRef={second}
            onChange={setB}
          />
          {isPluralType(type) && (
            <span className="rel-sentence__connector">
              are <strong>{PLURAL_PHRASES[type]}</strong>
            </span>
          )}
        </div>
        {a && b && (
          <p className="rel-preview" style={{ color: typeColor(type) }}>
            {previewSentence(a.name, b.name, type, label, mutual)}
          </p>
        )}
        <label className="field">
          <span className="field__label">Label (optional)</span>
          <input
            className="input"
            placeholder="e.g. childhood friends, business partners..."
            value={label}
            onChange={(e) => setLabel(e.target.value)}
          />
        </label>
        {type === "custom" && (
          <button type="button" className="button button--small" onClick={() => setMutual(!mutual)}>
            {mutual ? "⟷ Mutual" : "→ One way"}
          </button>
        )}
        {error && <p className="error-text">{error}</p>}
        <div className="dialog__buttons">
          <button type="button" className="button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="button button--primary"
            disabled={!ready || busy}
            onClick={() => void add()}
          >
            {busy ? "Adding..." : "Add Relationship"}
          </button>
        </div>
      </div>
    </div>
  );
}
