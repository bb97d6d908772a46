// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { normalizeSceneHtml } from "../normalizeSceneHtml";
import { cleanPastedHtml, cleanPastedText } from "./ContentCleanup";

describe("contentCleanup", () => {
  it.each([
    [
      "anchors and AI marks unwrapped, invisible characters and empty leading headings dropped",
      '<h2></h2><p>a<span data-note-id="n1" data-note-color="red">noted</span> ' +
        '<SPAN data-ai-authored="true">ai\u200B text</SPAN></p><p><br/></p>',
      "<p>anoted ai text</p><p></p>",
    ],
    [
      "a span inside a note keeps its own words, and the words after it stay outside it",
      '<span data-note-id="n">a <span class="x">b</span> c</span>',
      'a <span class="x">b</span> c',
    ],
    [
      "a note inside an AI mark inside a paragraph: both go, the text and its order stay",
      '<p>one <span data-ai-authored="true">two <span data-note-id="n">three</span> four</span> five</p>',
      "<p>one two three four five</p>",
    ],
    [
      "a > inside an attribute does not end the tag",
      '<p><span data-note-id="n" title="a > b">kept</span> and more</p>',
      "<p>kept and more</p>",
    ],
    [
      "marks inside the note's words stay on their words",
      '<p><span data-note-id="n"><em>she</em> said <strong>no</strong></span>.</p>',
      "<p><em>she</em> said <strong>no</strong>.</p>",
    ],
    [
      "a clipboard's frame and fragment comments are left out, its text kept",
      "<html><body><!--StartFragment--><h1> </h1><p>Dawn</p><!--EndFragment--></body></html>",
      "<p>Dawn</p><!--EndFragment-->",
    ],
    [
      "other spans and later empty headings are left alone",
      '<p>x</p><h2></h2><p><span class="x">y</span></p>',
      '<p>x</p><h2></h2><p><span class="x">y</span></p>',
    ],
  ])("%s", (_name, pasted, expected) => {
    expect(cleanPastedHtml(pasted)).toBe(expected);
  });

  it("drops only invisible characters from plain text", () => {
    expect(cleanPastedText("so\u00ADft\uFEFF <b>")).toBe("soft <b>");
  });
});

describe("normalizeSceneHtml", () => {
  it.each([
    ["a paragraph holding one break is empty", "<p>a</p><p> <br> </p>", "<p>a</p><p></p>"],
    ["a paragraph with text and a break keeps both", "<p>a<br>b</p>", "<p>a<br>b</p>"],
    ["two breaks are a blank line the writer made", "<p><br><br></p>", "<p><br><br></p>"],
    [
      "empty headings before the text go, with the space between",
      " <h1></h1>\n<h3> </h3><p>x</p>",
      "<p>x</p>",
    ],
    ["a heading with words stays", "<h2>One</h2><p>x</p>", "<h2>One</h2><p>x</p>"],
    [
      "note anchors are kept in stored scenes",
      '<p><span data-note-id="n">a</span></p>',
      '<p><span data-note-id="n">a</span></p>',
    ],
    [
      "text that reads like markup stays text",
      "<p>1 &lt; 2 &amp;&amp; a&gt;b</p>",
      "<p>1 &lt; 2 &amp;&amp; a&gt;b</p>",
    ],
  ])("%s", (_name, html, expected) => {
    expect(normalizeSceneHtml(html)).toBe(expected);
  });
});
