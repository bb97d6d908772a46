// The extension lists of the main editor and of the review editor.
import type { AnyExtension } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";
import StrikeBase from "@tiptap/extension-strike";
import TextAlign from "@tiptap/extension-text-align";
import Typography from "@tiptap/extension-typography";
import { Placeholder } from "@tiptap/extensions";
import { AiAuthored } from "./extensions/AiAuthored";
import { AiHighlight } from "./extensions/AiHighlight";
import { ContentCleanup } from "./extensions/ContentCleanup";
import { DiffAddition } from "./extensions/DiffAddition";
import { DiffDeletion } from "./extensions/DiffDeletion";
import { FocusMode } from "./extensions/FocusMode";
import { NoteAnchor } from "./extensions/NoteAnchor";
import { SceneBreak } from "./extensions/SceneBreak";
import { SearchReplace } from "./extensions/SearchReplace";

// Strike-through moves off Mod-Shift-s, which is Save As.
const Strike = StrikeBase.extend({
  addKeyboardShortcuts() {
    return { "Mod-Shift-x": () => this.editor.commands.toggleStrike() };
  },
});

const starter = () =>
  [StarterKit.configure({ heading: { levels: [1, 2, 3] }, link: false, strike: false }), Strike] as const;

export function mainEditorExtensions(): AnyExtension[] {
  return [
    ...starter(),
    TextAlign.configure({
      types: ["heading", "paragraph"],
      alignments: ["left", "center", "right", "justify"],
    }).extend({
      addKeyboardShortcuts: () => ({}),
    }),
    Placeholder.configure({ placeholder: "Start writing..." }),
    Typography,
    SceneBreak,
    ContentCleanup,
    SearchReplace,
    FocusMode,
    AiHighlight,
    NoteAnchor,
    AiAuthored,
  ];
}

export function reviewEditorExtensions(): AnyExtension[] {
  return [...starter(), Typography, SceneBreak, ContentCleanup, DiffDeletion, DiffAddition, AiAuthored];
}

export const EDITOR_ATTRIBUTES = {
  class: "editor-scene__tiptap",
  spellcheck: "true",
  "aria-label": "Manuscript",
};
