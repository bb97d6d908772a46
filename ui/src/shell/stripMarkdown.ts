// Markdown to plain text for short previews.

export function stripMarkdown(text: string): string {
  return (
    text
      .replace(/!\[[^\]]*\]\([^)]*\)/g, "")
      .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
      .replace(/^#{1,6}[ \t]+/gm, "")
      // Emphasis needs a non-marker at both ends, so rules like "***" survive
      // until the rule line step removes them.
      .replace(/(\*{1,3})([^*\s](?:[^\n]*?[^*\s])?)\1/g, "$2")
      .replace(/(_{1,3})([^_\s](?:[^\n]*?[^_\s])?)\1/g, "$2")
      .replace(/~~([^\n]+?)~~/g, "$1")
      // Single backticks only, so fenced blocks stay whole for the next step.
      .replace(/(?<!`)`([^`\n]+)`(?!`)/g, "$1")
      .replace(/```[\s\S]*?```/g, "")
      .replace(/^> ?/gm, "")
      .replace(/^[ \t]*[-*+][ \t]+/gm, "• ")
      .replace(/^\d+\.[ \t]+/gm, "")
      .replace(/^[ \t]*([-*_])\1{2,}[ \t]*$/gm, "")
      .replace(/\n{3,}/g, "\n\n")
      .trim()
  );
}
