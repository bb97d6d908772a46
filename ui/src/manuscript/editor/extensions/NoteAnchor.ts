// The passage a reader note is tied to. Inclusive, so words typed at the end
// of the passage join it.
import { Mark } from "@tiptap/core";

export const NoteAnchor = Mark.create({
  name: "noteAnchor",
  inclusive: true,

  addAttributes() {
    return {
      noteId: {
        default: null,
        parseHTML: (el) => el.getAttribute("data-note-id"),
        renderHTML: (attrs) => (attrs.noteId ? { "data-note-id": attrs.noteId } : {}),
      },
      noteColor: {
        default: null,
        parseHTML: (el) => el.getAttribute("data-note-color"),
        renderHTML: (attrs) => (attrs.noteColor ? { "data-note-color": attrs.noteColor } : {}),
      },
    };
  },

  parseHTML() {
    // Not consuming: the same span may also say the text is AI-written.
    return [{ tag: "span[data-note-id]", consuming: false }];
  },

  renderHTML({ HTMLAttributes }) {
    return ["span", HTMLAttributes, 0];
  },
});
