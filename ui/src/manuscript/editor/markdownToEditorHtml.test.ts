import { describe, expect, it } from "vitest";
import { markdownToEditorHtml } from "./markdownToEditorHtml";

describe("markdownToEditorHtml", () => {
  it.each([
    ["paragraphs with line breaks", "One\ntwo\n\nThree", "<p>One<br>two</p><p>Three</p>"],
    ["headings capped at level 3", "# Big\n\n#### Small", "<h1>Big</h1><h3>Small</h3>"],
    ["a multi-line block starting with # stays a paragraph", "# a\nb", "<p># a<br>b</p>"],
    ["block quote", "> one\n> two", "<blockquote><p>one<br>two</p></blockquote>"],
    ["thematic breaks and empty blocks are skipped", "a\n\n---\n\n   \n\n***\n\nb", "<p>a</p><p>b</p>"],
    [
      "strong and em",
      "**bold** and *soft* but 2 * 3",
      "<p><strong>bold</strong> and <em>soft</em> but 2 * 3</p>",
    ],
    ["markup characters are text", "a < b & c > d", "<p>a &lt; b &amp; c &gt; d</p>"],
    ["html in the answer is shown, not run", "<script>x</script>", "<p>&lt;script&gt;x&lt;/script&gt;</p>"],
  ])("%s", (_name, input, expected) => {
    expect(markdownToEditorHtml(input)).toBe(expected);
  });
});
