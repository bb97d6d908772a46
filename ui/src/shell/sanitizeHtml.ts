// The one way project HTML is shown outside the editor: only the markup the
// editor itself writes into a scene survives.
import DOMPurify from "dompurify";

const TAGS = [
  "p",
  "h1",
  "h2",
  "h3",
  "strong",
  "em",
  "u",
  "s",
  "code",
  "pre",
  "blockquote",
  "ul",
  "ol",
  "li",
  "br",
  "hr",
  "span",
];
const ATTRIBUTES = ["style", "data-note-id", "data-note-color", "data-ai-authored"];
const ALIGN = /^\s*text-align\s*:\s*(left|right|center|justify)\s*;?\s*$/i;

let purifier: ReturnType<typeof DOMPurify> | null = null;

function instance(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  // Only an alignment style may stay; anything else in a style attribute goes.
  purifier.addHook("uponSanitizeAttribute", (_node, data) => {
    if (data.attrName === "style" && !ALIGN.test(data.attrValue)) data.keepAttr = false;
  });
  return purifier;
}

export function sanitizeHtml(html: string): string {
  return instance().sanitize(html, {
    ALLOWED_TAGS: TAGS,
    ALLOWED_ATTR: ATTRIBUTES,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}
