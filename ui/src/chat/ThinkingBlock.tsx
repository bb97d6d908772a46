// The model's thinking, closed by default.
import { useState } from "react";

export function ThinkingBlock({ label, thinking }: { label: string; thinking: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="chat-thinking">
      <button
        type="button"
        className="chat-thinking__toggle"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {open ? "▾" : "▸"} {label}
      </button>
      {open && <pre className="chat-thinking__text">{thinking}</pre>}
    </div>
  );
}
