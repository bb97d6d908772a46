// Text the AI wrote. Not inclusive, and the guard keeps the mark off anything
// the writer types inside such a passage.
import { Mark } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";

export const aiAuthoredGuardKey = new PluginKey("aiAuthoredGuard");

export const AiAuthored = Mark.create({
  name: "aiAuthored",
  inclusive: false,

  addAttributes() {
    return {
      aiAuthored: {
        default: true,
        parseHTML: () => true,
        renderHTML: () => ({ "data-ai-authored": "true" }),
      },
    };
  },

  parseHTML() {
    return [{ tag: "span[data-ai-authored]", consuming: false }];
  },

  renderHTML({ HTMLAttributes }) {
    return ["span", HTMLAttributes, 0];
  },

  addProseMirrorPlugins() {
    const type = this.type;
    return [
      new Plugin({
        key: aiAuthoredGuardKey,
        props: {
          handleTextInput(view, from) {
            const { state } = view;
            const marks = state.storedMarks ?? state.doc.resolve(from).marks();
            if (marks.some((m) => m.type === type)) {
              view.dispatch(state.tr.setStoredMarks(marks.filter((m) => m.type !== type)));
            }
            return false;
          },
        },
      }),
    ];
  },
});
