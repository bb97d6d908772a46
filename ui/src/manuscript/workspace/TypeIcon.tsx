// The small glyphs of scene types, page types and statuses: line icons where
// a glyph would need a colour-emoji font, text symbols every font set has.
import { Icon, type IconName } from "../../shell/Icon";

const LINES: Record<string, IconName> = {
  "icon-chat": "chat",
  "icon-book-cover": "bookCover",
  "icon-rewind-outline": "rewind",
  "icon-chat-bubble": "chatBubble",
  "icon-clapper": "clapper",
  "icon-doc-text": "docText",
  "icon-bookmark": "bookmark",
  "icon-group": "characters",
  "icon-list-attach": "attach",
  "icon-bot": "user",
  "icon-clock": "clock",
  "icon-location": "locations",
  "icon-lock": "lock",
};
const GLYPHS: Record<string, string> = {
  "icon-pen": "✎",
  "icon-eye": "◉",
  "icon-ai": "✦",
  "icon-ok": "✓",
  "icon-action": "⚡",
  "icon-heart-filled": "♥",
  "icon-spinner": "◌",
  "icon-mail": "✉",
  "icon-flash": "✷",
  "icon-dream": "☾",
  "icon-heart": "♡",
  "icon-quote-right": "❞",
  "icon-quill": "✒",
  "icon-bookmark-empty": "⚑",
  "icon-warning": "⚠",
};

export function TypeIcon({ name, title }: { name: string | null; title?: string }) {
  if (!name) return null;
  return (
    <span className={`type-icon ${name}`} title={title} aria-hidden={title ? undefined : true}>
      {LINES[name] ? <Icon name={LINES[name]} size={14} /> : (GLYPHS[name] ?? "•")}
    </span>
  );
}
