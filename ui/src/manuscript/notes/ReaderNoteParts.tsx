// The reader's note menu, note editor and margin cards.
import { useEffect, useRef, useState } from "react";
import { Overlay } from "../../shell/focus/Overlay";
import { COLOR_NAMES, NOTE_COLORS, NOTE_TYPES, ORPHAN_TITLE, noteColor, noteTypeIcon } from "./noteColors";
import type { ReaderNote } from "./types";

export function NoteMenu({
  x,
  y,
  onPick,
  onClose,
}: {
  x: number;
  y: number;
  onPick: (color: string) => void;
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && onClose();
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [onClose]);
  return (
    <div ref={ref} className="note-menu" role="menu" style={{ left: x, top: y }}>
      <span className="note-menu__label">Highlight &amp; Note</span>
      {COLOR_NAMES.map((c) => (
        <button
          key={c}
          type="button"
          className="note-menu__color"
          aria-label={`Add ${c} note`}
          style={{ background: NOTE_COLORS[c].solid }}
          onClick={() => onPick(c)}
        />
      ))}
    </div>
  );
}

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function NoteEditor(props: {
  note: ReaderNote;
  anchor: string;
  orphaned: boolean;
  onSave: (content: string, type: string, color: string) => void;
  onRemove: () => void;
  onClose: () => void;
}) {
  const [content, setContent] = useState(props.note.content);
  const [type, setType] = useState(props.note.note_type);
  const [color, setColor] = useState(props.note.color);
  const anchor = props.anchor.length > 60 ? props.anchor.slice(0, 60) + "..." : props.anchor;
  return (
    // No Escape: it would throw away the note being written.
    <Overlay onBackdrop={props.onClose}>
      <div className="dialog note-editor" role="dialog" aria-modal="true" aria-label="Note">
        <header className="note-editor__header" style={{ borderLeft: `3px solid ${noteColor(color).solid}` }}>
          {props.orphaned && <span title={ORPHAN_TITLE}>⚠</span>}“{anchor}”
          <button type="button" aria-label="Close" onClick={props.onClose}>
            ✕
          </button>
        </header>
        <div className="note-editor__colors">
          {COLOR_NAMES.map((c) => (
            <button
              key={c}
              type="button"
              aria-label={c}
              aria-pressed={c === color}
              className="note-menu__color"
              style={{ background: NOTE_COLORS[c].solid }}
              onClick={() => setColor(c)}
            />
          ))}
        </div>
        <select aria-label="Note type" value={type} onChange={(e) => setType(e.target.value)}>
          {NOTE_TYPES.map((t) => (
            <option key={t} value={t}>
              {capital(t)}
            </option>
          ))}
        </select>
        <textarea
          rows={4}
          placeholder="Add a note..."
          autoFocus
          value={content}
          onChange={(e) => setContent(e.target.value)}
        />
        <div className="dialog__buttons">
          <button type="button" className="button" onClick={props.onRemove}>
            Remove Note
          </button>
          <button
            type="button"
            className="button button--primary"
            onClick={() => props.onSave(content, type, color)}
          >
            Save
          </button>
        </div>
      </div>
    </Overlay>
  );
}

export function NotesMargin(props: {
  notes: ReaderNote[];
  orphaned: Set<string>;
  anchorTexts: Map<string, string>;
  onOpen: (note: ReaderNote) => void;
}) {
  const notes = [...props.notes].sort((a, b) => a.anchor_offset - b.anchor_offset);
  return (
    <aside className="reader-notes" aria-label="Notes">
      <h2>
        Notes <span>{notes.length}</span>
      </h2>
      {notes.length === 0 && <p>Select text and right-click to add a note</p>}
      {notes.map((n) => {
        const c = NOTE_COLORS[n.color as keyof typeof NOTE_COLORS];
        const orphan = props.orphaned.has(n.id);
        return (
          <button
            key={n.id}
            type="button"
            className="reader-notes__card"
            title={orphan ? ORPHAN_TITLE : "Click to edit"}
            style={{ background: c?.reader ?? n.color, borderLeft: `3px solid ${c?.solid ?? n.color}` }}
            onClick={() => props.onOpen(n)}
          >
            <span className="reader-notes__type">
              {orphan && "⚠ "}
              {n.note_type} {noteTypeIcon(n.note_type)}
            </span>
            <q>{props.anchorTexts.get(n.id) ?? n.anchor_text}</q>
            {n.content && <span className="reader-notes__content">{n.content}</span>}
          </button>
        );
      })}
    </aside>
  );
}
