// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { cleanPastedHtml, cleanPastedText } from "./ContentCleanup";

describe("contentCleanup", () => {
  it("unwraps anchors and AI marks and drops invisible characters from pasted HTML", () => {
    const pasted =
      '<h2></h2><p>a<span data-note-id="n1" data-note-color="red">noted</span> ' +
      '<SPAN data-ai-authored="true">ai\u200B text</SPAN></p><p><br/></p>';
    expect(cleanPastedHtml(pasted)).toBe("<p>anoted ai text</p><p></p>");
  });

  it("drops only invisible characters from plain text", () => {
    expect(cleanPastedText("so\u00ADft\uFEFF <b>")).toBe("soft <b>");
  });
});
