import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { growingBlocks, markdownBlocks, SafeMarkdown } from "./SafeMarkdown";

const whole = (text: string) => renderToStaticMarkup(createElement(SafeMarkdown, { text, live: true }));
// As after streaming: each finished block was shown on its own before the whole answer.
const inBlocks = (text: string) => {
  for (const block of markdownBlocks(text))
    renderToStaticMarkup(createElement(SafeMarkdown, { text: block }));
  return renderToStaticMarkup(createElement(SafeMarkdown, { text }));
};

// Texts where a cut at a blank line could change what is shown.
const TEXTS: [string, string][] = [
  ["paragraphs", "First **bold** line.\n\nSecond with `code`.\n\n\nThird after two blank lines."],
  ["tight list then text", "Intro:\n\n- one\n- two\n\nAfter the list."],
  ["loose list", "- one\n\n- two\n\n- three\n\nDone."],
  ["ordered loose list", "1. one\n\n2. two\n\n10) ten"],
  ["item with a second paragraph", "- one\n\n  more of one\n\n- two"],
  ["nested list", "- a\n\n  - b\n\n    - c\n\nend"],
  ["fence with blank lines", "Code:\n\n```ts\nconst a = 1;\n\nconst b = 2;\n```\n\nAfter."],
  ["tilde fence and inner backticks", "~~~\n```\n\nstill code\n~~~\n\ntext"],
  ["unclosed fence", "```\ncode\n\nmore code"],
  ["indented code", "    line one\n\n    line two\n\nprose"],
  ["fence inside an item", "- item\n\n  ```\n  x\n\n  y\n  ```\n\nafter"],
  ["reference link", "See [the map][m].\n\n[m]: https://example.com/map"],
  ["footnote", "A claim.[^1]\n\n[^1]: The source."],
  ["html comment over blank lines", "<!-- a\n\nb -->\n\ntext"],
  ["pre over blank lines", "<pre>\n\nx\n\n</pre>\n\nafter"],
  ["raw tags as text", '<img src=x onerror="alert(1)">\n\n<div>\n\nhi</div>'],
  ["table and quote", "| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted\n\n> again\n\n---\n\n# Head"],
  ["crlf", "one\r\n\r\ntwo\r\n\r\n- x\r\n\r\n- y"],
  ["leading blank lines", "\n\n\nfirst\n\nsecond"],
  ["blank only", " \n\n \n"],
];

describe("rendering in blocks", () => {
  it.each(TEXTS)("%s: the same markup as the text parsed whole", (_name, text) => {
    expect(inBlocks(text)).toBe(whole(text));
    // Shown again, now from what was kept.
    expect(inBlocks(text)).toBe(whole(text));
  });

  it("cuts plain paragraphs apart but keeps a fence with blank lines in one piece", () => {
    expect(markdownBlocks("a\n\nb\n\nc")).toEqual(["a\n", "b\n", "c"]);
    expect(markdownBlocks("a\n\n```\nx\n\ny\n```\n\nb")).toEqual(["a\n", "```\nx\n\ny\n```\n", "b"]);
  });

  it("keeps the finished pieces of a growing answer as they are", () => {
    const text = TEXTS.map(([, t]) => t)
      .filter((t) => !/\]:|<!--|<pre/.test(t))
      .join("\n\n");
    const final = markdownBlocks(text);
    for (let end = 1; end < text.length; end += 7) {
      const pieces = markdownBlocks(text.slice(0, end));
      pieces.pop();
      // A piece cut early may still join the next one (a list going on); never a different cut.
      for (const piece of pieces) expect(final.some((f) => f === piece || f.startsWith(piece))).toBe(true);
    }
  });

  it("cuts a text growing piece by piece as it cuts each whole text", () => {
    // Every text above in one answer, then the ones that make it read whole, arriving in uneven pieces.
    const texts = TEXTS.map(([, t]) => t);
    const answer = [...texts.filter((t) => !/\]:|<!--|<pre/.test(t)), ...texts].join("\n\n");
    const cut = growingBlocks();
    for (let end = 0, step = 1; end <= answer.length; end += step, step = (step % 5) + 1) {
      const text = answer.slice(0, end);
      expect(cut(text), JSON.stringify(text.slice(-40))).toEqual(markdownBlocks(text));
    }
    // A text that does not go on from the last one is cut afresh.
    for (const text of ["Another answer.\n\n- one", "- one\n\n- two\n\nnext", "x"])
      expect(cut(text)).toEqual(markdownBlocks(text));
  });
});
