// The passage an AI rewrite removes, shown whole while the writer reviews it.
import { Node } from "@tiptap/core";
import { sanitizeHtml } from "../../../shell/sanitizeHtml";

export const DiffDeletion = Node.create({
  name: "diffDeletion",
  group: "block",
  atom: true,
  selectable: true,
  draggable: false,

  addAttributes() {
    return {
      html: { default: "", parseHTML: (el) => el.innerHTML, renderHTML: () => ({}) },
    };
  },

  parseHTML() {
    return [{ tag: 'div[data-diff-deletion="true"]' }];
  },

  renderHTML() {
    return ["div", { "data-diff-deletion": "true", class: "diff-deletion", contenteditable: "false" }];
  },

  addNodeView() {
    return ({ node }) => {
      const dom = document.createElement("div");
      dom.setAttribute("data-diff-deletion", "true");
      dom.className = "diff-deletion";
      dom.contentEditable = "false";
      dom.innerHTML = sanitizeHtml(String(node.attrs.html));
      return { dom };
    };
  },
});
