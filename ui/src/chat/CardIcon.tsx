// The small mark before a card's title; the class names the tool's kind.
const GLYPHS: Record<string, string> = {
  "icon-characters": "☺",
  "icon-connection": "⇄",
  "icon-location": "⌖",
  "icon-diamond": "◆",
  "icon-book-cover": "▤",
  "icon-open-book": "▥",
  "icon-clapper": "▶",
  "icon-doc-text": "≡",
  "icon-clock": "◷",
  "icon-lightbulb": "✦",
  "icon-trash": "⌫",
  "icon-arrows-cw": "↻",
  "icon-attach": "⚲",
  "icon-cog": "⚙",
};

export function CardIcon({ name }: { name: string }) {
  return (
    <span className={`chat-card__icon ${name}`} aria-hidden="true">
      {GLYPHS[name] ?? GLYPHS["icon-cog"]}
    </span>
  );
}
