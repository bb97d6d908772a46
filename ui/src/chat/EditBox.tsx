// Editing a sent message before sending it again.
import { useEffect, useRef, useState } from "react";

export function EditBox({
  initial,
  onCancel,
  onSend,
}: {
  initial: string;
  onCancel: () => void;
  onSend: (text: string) => void;
}) {
  const [text, setText] = useState(initial);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  const send = () => {
    if (text.trim() !== "") onSend(text.trim());
  };
  return (
    <div className="chat-edit">
      <textarea
        ref={area}
        className="chat-edit__text"
        rows={Math.min(10, text.split("\n").length + 1)}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            send();
          } else if (e.key === "Escape") {
            // Leaves the edit only, not the chat around it.
            e.preventDefault();
            onCancel();
          }
        }}
      />
      <div className="chat-edit__buttons">
        <button type="button" className="button button--small" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="button button--small button--primary"
          disabled={text.trim() === ""}
          onClick={send}
        >
          Save & Send
        </button>
      </div>
    </div>
  );
}
