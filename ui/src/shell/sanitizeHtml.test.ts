// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { sanitizeHtml } from "./sanitizeHtml";

describe("sanitizeHtml", () => {
  it.each([
    ["script element", "<p>a</p><script>alert(1)</script>", "<p>a</p>"],
    ["event handler", '<p onclick="alert(1)">a</p><img src=x onerror="alert(1)">', "<p>a</p>"],
    ["javascript: address", '<p><a href="javascript:alert(1)">link</a></p>', "<p>link</p>"],
    ["svg with onload", '<svg onload="alert(1)"><circle/></svg><p>b</p>', "<p>b</p>"],
    ["iframe", '<iframe src="https://evil"></iframe><p>c</p>', "<p>c</p>"],
    ["style with an address", '<p style="background:url(javascript:alert(1))">d</p>', "<p>d</p>"],
    ["foreign data attribute", '<span data-x="1">e</span>', "<span>e</span>"],
  ])("removes a %s", (_name, dirty, clean) => {
    expect(sanitizeHtml(dirty)).toBe(clean);
  });

  it("keeps the markup the editor writes", () => {
    const html =
      '<h2>One</h2><p style="text-align: center;"><strong>b</strong> <em>i</em> <u>u</u> <s>s</s></p>' +
      '<p><span data-note-id="n1" data-note-color="yellow">noted</span> <span data-ai-authored="true">ai</span></p>' +
      "<blockquote><p>q</p></blockquote><ul><li>x</li></ul><ol><li>y</li></ol><pre><code>c</code></pre><hr><p>a<br>b</p>";
    expect(sanitizeHtml(html)).toBe(html);
  });
});
