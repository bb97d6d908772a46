// The small glyphs of scene types, page types and statuses.
const GLYPHS: Record<string, string> = {
  "icon-pen": "✎",
  "icon-eye": "◉",
  "icon-ai": "✦",
  "icon-ok": "✓",
  "icon-action": "⚡",
  "icon-chat": "💬",
  "icon-book-cover": "📘",
  "icon-rewind-outline": "⏪",
  "icon-heart-filled": "♥",
  "icon-spinner": "◌",
  "icon-mail": "✉",
  "icon-chat-bubble": "🗨",
  "icon-flash": "✷",
  "icon-dream": "☾",
  "icon-clapper": "🎬",
  "icon-doc-text": "📄",
  "icon-heart": "♡",
  "icon-bookmark": "🔖",
  "icon-quote-right": "❞",
  "icon-quill": "✒",
  "icon-bookmark-empty": "⚑",
  "icon-group": "👥",
  "icon-list-attach": "📎",
  "icon-bot": "👤",
  "icon-clock": "🕒",
  "icon-warning": "⚠",
  "icon-location": "📍",
  "icon-lock": "🔒",
};

export function TypeIcon({ name, title }: { name: string | null; title?: string }) {
  if (!name) return null;
  return (
    <span className={`type-icon ${name}`} title={title} aria-hidden={title ? undefined : true}>
      {GLYPHS[name] ?? "•"}
    </span>
  );
}
