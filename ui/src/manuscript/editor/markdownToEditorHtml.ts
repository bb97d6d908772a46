// An AI answer in Markdown, turned into the little HTML the editor holds.

const THEMATIC_BREAK = /^(?:-{3,}|\*{3,}|_{3,})$/;
const HEADING = /^(#{1,6})\s+(.+)$/;

function escape(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function inline(text: string): string {
  return escape(text)
    .replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>")
    .replace(/(?<!\*)\*(?!\*)(.+?)(?<!\*)\*(?!\*)/g, "<em>$1</em>");
}

export function markdownToEditorHtml(text: string): string {
  const out: string[] = [];
  for (const raw of text.split(/(?:\r?\n){2,}/)) {
    const block = raw.trim();
    if (!block || THEMATIC_BREAK.test(block)) continue;
    const heading = block.includes("\n") ? null : HEADING.exec(block);
    if (heading) {
      const level = Math.min(heading[1].length, 3);
      out.push(`<h${level}>${inline(heading[2])}</h${level}>`);
    } else if (block.startsWith("> ") || block === ">") {
      const lines = block.split(/\r?\n/).map((line) => line.replace(/^>\s?/, ""));
      out.push(`<blockquote><p>${lines.map(inline).join("<br>")}</p></blockquote>`);
    } else {
      out.push(`<p>${block.split(/\r?\n/).map(inline).join("<br>")}</p>`);
    }
  }
  return out.join("");
}
