// A short list of free texts, typed one after another.
import { type KeyboardEvent, useRef, useState } from "react";

type Props = { tags: string[]; onChange: (tags: string[]) => void; placeholder?: string; disabled?: boolean };

/** The tags after committing the typed text: trimmed, not empty, not already there. */
export function withTag(tags: string[], text: string): string[] {
  const tag = text.trim();
  return tag === "" || tags.includes(tag) ? tags : [...tags, tag];
}

export function TagInput({ tags, onChange, placeholder = "", disabled = false }: Props) {
  const [text, setText] = useState("");
  const field = useRef<HTMLInputElement>(null);

  const commit = () => {
    const next = withTag(tags, text);
    if (next !== tags) onChange(next);
    setText("");
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" || event.key === ",") {
      event.preventDefault();
      commit();
    } else if (event.key === "Backspace" && text === "" && tags.length > 0) {
      onChange(tags.slice(0, -1));
    }
  };

  return (
    <div className="tag-input" aria-disabled={disabled} onClick={() => field.current?.focus()}>
      {tags.map((tag) => (
        <span key={tag} className="chip">
          {tag}
          {!disabled && (
            <button
              type="button"
              className="chip__remove"
              aria-label={`Remove ${tag}`}
              onClick={(e) => {
                e.stopPropagation();
                onChange(tags.filter((t) => t !== tag));
              }}
            >
              ✕
            </button>
          )}
        </span>
      ))}
      {!disabled && (
        <input
          ref={field}
          className="tag-input__field"
          value={text}
          placeholder={tags.length === 0 ? placeholder : ""}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKey}
          onBlur={commit}
        />
      )}
    </div>
  );
}
