// Whether a book opens with the writer's own title page, as the core decides
// it: then the export adds no title page of its own, and the title prints once.
import { proseBody, type ExportSection } from "./sections";

const BLOCKS = new Set([
  "P",
  "DIV",
  "LI",
  "BLOCKQUOTE",
  "H1",
  "H2",
  "H3",
  "H4",
  "H5",
  "H6",
  "UL",
  "OL",
  "HR",
]);

/** The text of a scene's first line (paragraph, heading or line), blanks collapsed. */
export function firstTextLine(html: string): string {
  let line = "";
  let done = false;
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (done) return;
      if (child.nodeType === 3) {
        line += child.textContent ?? "";
        continue;
      }
      if (child.nodeType !== 1) continue;
      const tag = (child as Element).tagName;
      const ends = BLOCKS.has(tag) || tag === "BR";
      if (ends && line.trim() !== "") {
        done = true;
        return;
      }
      walk(child);
      if (ends && line.trim() !== "") done = true;
    }
  };
  walk(proseBody(html));
  return line.split(/\s+/).filter(Boolean).join(" ");
}

/** Letters and digits only, in one case: "THE SALT ROAD." reads as "The Salt Road". */
const titleKey = (text: string) =>
  Array.from(text)
    .filter((c) => c.charCodeAt(0) >= 0x80 || /[0-9A-Za-z]/.test(c))
    .map((c) => (/[A-Z]/.test(c) ? c.toLowerCase() : c))
    .join("");

/** Whether the first section is a page of no type whose first line is the book's title. */
export function opensWithOwnTitlePage(sections: ExportSection[], bookName: string): boolean {
  const first = sections[0];
  if (!first || first.kind !== "page") return false;
  const type = first.scene.scene_type;
  if (type !== "" && type !== "none") return false;
  const key = titleKey(bookName);
  return key !== "" && titleKey(firstTextLine(first.scene.html)) === key;
}
