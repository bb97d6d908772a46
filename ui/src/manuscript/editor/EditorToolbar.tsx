// Formatting and scene actions above the document.
import type { Editor } from "@tiptap/core";
import { redoDepth, undoDepth } from "@tiptap/pm/history";
import { useEditorState } from "@tiptap/react";
import { APPEND_SCENE_KEYS, SPLIT_SCENE_KEYS, shortcutText } from "../../shell/shortcuts";

type Props = {
  editor: Editor;
  locked: boolean;
  focusOn: boolean;
  onFind: () => void;
  onFocus: () => void;
  onSplit: () => void;
  onAppend: () => void;
};

const BLOCKS = [
  ["Paragraph", 0],
  ["Heading 1", 1],
  ["Heading 2", 2],
  ["Heading 3", 3],
] as const;

const ALIGNS = [
  ["Align Left", "left"],
  ["Align Center", "center"],
  ["Align Right", "right"],
  ["Justify", "justify"],
] as const;

export function EditorToolbar({ editor, locked, focusOn, onFind, onFocus, onSplit, onAppend }: Props) {
  // Re-rendered only when one of these changes, not on every keystroke.
  const { canUndo, canRedo, level } = useEditorState({
    editor,
    selector: ({ editor: ed }) => ({
      canUndo: undoDepth(ed.state) > 0,
      canRedo: redoDepth(ed.state) > 0,
      level: [1, 2, 3].find((l) => ed.isActive("heading", { level: l })) ?? 0,
    }),
  });
  const run = () => editor.chain().focus();
  return (
    <div className="editor-toolbar" role="toolbar" aria-label="Formatting">
      <button
        aria-label="Undo"
        type="button"
        title={`Undo (${shortcutText("Mod+Z")})`}
        disabled={locked || !canUndo}
        onClick={() => run().undo().run()}
      >
        ↩
      </button>
      <button
        aria-label="Redo"
        type="button"
        title={`Redo (${shortcutText("Mod+Shift+Z")})`}
        disabled={locked || !canRedo}
        onClick={() => run().redo().run()}
      >
        ↪
      </button>
      <button
        type="button"
        aria-label="Bold"
        title={`Bold (${shortcutText("Mod+B")})`}
        disabled={locked}
        onClick={() => run().toggleBold().run()}
      >
        B
      </button>
      <button
        type="button"
        aria-label="Italic"
        title={`Italic (${shortcutText("Mod+I")})`}
        disabled={locked}
        onClick={() => run().toggleItalic().run()}
      >
        I
      </button>
      <button
        type="button"
        aria-label="Underline"
        title={`Underline (${shortcutText("Mod+U")})`}
        disabled={locked}
        onClick={() => run().toggleUnderline().run()}
      >
        U
      </button>
      <select
        className="editor-toolbar__block"
        title="Block type"
        aria-label="Block type"
        disabled={locked}
        value={level}
        onChange={(e) => {
          const l = Number(e.target.value) as 0 | 1 | 2 | 3;
          if (l === 0) run().setParagraph().run();
          else run().setHeading({ level: l }).run();
        }}
      >
        {BLOCKS.map(([label, value]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
      <select
        className="editor-toolbar__align"
        title="Text alignment"
        aria-label="Text alignment"
        disabled={locked}
        value=""
        onChange={(e) => run().setTextAlign(e.target.value).run()}
      >
        <option value="" disabled hidden>
          Align
        </option>
        {ALIGNS.map(([label, value]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
      <button
        type="button"
        aria-label="Bullet list"
        title="Bullet list"
        disabled={locked}
        onClick={() => run().toggleBulletList().run()}
      >
        •
      </button>
      <button
        type="button"
        aria-label="Ordered list"
        title="Ordered list"
        disabled={locked}
        onClick={() => run().toggleOrderedList().run()}
      >
        {/* Drawn by the stylesheet: as text it would read "one dot" beside the name. */}
        <span className="editor-toolbar__ordered" aria-hidden="true" />
      </button>
      <button
        type="button"
        aria-label="Block quote"
        title="Block quote"
        disabled={locked}
        onClick={() => run().toggleBlockquote().run()}
      >
        ❝
      </button>
      <button
        aria-label="Find & Replace"
        type="button"
        title={`Find & Replace (${shortcutText("Mod+F")})`}
        onClick={onFind}
      >
        ⌕
      </button>
      <select
        className="editor-toolbar__scene"
        title="Scene actions"
        aria-label="Scene actions"
        disabled={locked}
        value=""
        onChange={(e) => (e.target.value === "append" ? onAppend() : onSplit())}
      >
        <option value="" disabled hidden>
          Scene
        </option>
        <option value="append">Append Scene ({shortcutText(APPEND_SCENE_KEYS)})</option>
        <option value="split">Split at Cursor ({shortcutText(SPLIT_SCENE_KEYS)})</option>
      </select>
      <button type="button" aria-pressed={focusOn} onClick={onFocus}>
        Focus
      </button>
    </div>
  );
}
