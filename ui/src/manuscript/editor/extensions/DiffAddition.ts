// Text an AI rewrite adds, while the writer reviews it.
import { Mark } from "@tiptap/core";

export const DiffAddition = Mark.create({
  name: "diffAddition",

  parseHTML() {
    return [{ tag: 'span[data-diff-addition="true"]', consuming: false }];
  },

  renderHTML() {
    return ["span", { "data-diff-addition": "true", class: "diff-addition" }, 0];
  },
});
