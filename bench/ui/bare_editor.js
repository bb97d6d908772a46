// The peer of the editor benchmark: a TipTap editor with StarterKit only, built
// into one script by editor_bench.mjs and run in the same browser.
import { Editor } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";

window.startBareEditor = (element, html) => new Editor({ element, extensions: [StarterKit], content: html });
