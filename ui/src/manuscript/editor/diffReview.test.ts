// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { acceptedReviewHtml, applyDiffReview } from "./diffReview";
import { makeEditor, posOf } from "./testEditor";

describe("review mode", () => {
  it("replaces the whole paragraph of a partial selection, showing only the selected part as deleted", () => {
    const editor = makeEditor("<p>Before.</p><p>Keep this. Change this.</p><p>After.</p>", true);
    const from = posOf(editor, "Change");
    const to = from + "Change this.".length;
    applyDiffReview(editor, from, to, true, "<p>New words.</p>");
    const html = editor.getHTML();
    expect(html).toContain('<div data-diff-deletion="true"');
    const deletion = editor.state.doc.child(1);
    expect(deletion.type.name).toBe("diffDeletion");
    expect(deletion.attrs.html).toBe("<p>Change this.</p>");
    expect(acceptedReviewHtml(editor)).toBe(
      '<p>Before.</p><p><span data-ai-authored="true">New words.</span></p><p>After.</p>',
    );
  });

  it("inserts at the cursor without a selection and leaves no empty paragraph behind", () => {
    const editor = makeEditor("<p>Start.</p><p></p>", true);
    applyDiffReview(editor, editor.state.doc.content.size - 1, 0, false, "<p>Added.</p>");
    const accepted = acceptedReviewHtml(editor);
    expect(accepted).toBe('<p>Start.</p><p><span data-ai-authored="true">Added.</span></p>');
    expect(editor.getHTML()).toContain('data-diff-addition="true"');
  });

  it("shows a < of the answer as text", () => {
    const editor = makeEditor("<p>x</p>", true);
    applyDiffReview(editor, 1, 2, true, "<p>a &lt; b</p>");
    expect(acceptedReviewHtml(editor)).toBe('<p><span data-ai-authored="true">a &lt; b</span></p>');
  });
});
