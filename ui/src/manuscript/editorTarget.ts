// Where the editor should open next. The workspace, its sidebar and the search
// hand a target here; it goes to the editor store, which the editor page reads
// when it is shown.
import { useEditorStore } from "./editor/editorStore";

export type EditorTarget = { type: "book" | "chapter" | "scene"; id: string; query?: string };

export function setEditorTarget(target: EditorTarget | null): void {
  const editor = useEditorStore.getState();
  // A chapter is opened through its first scene or its book before it gets here.
  if (!target || target.type === "chapter") {
    editor.setPendingTarget(null);
    return;
  }
  editor.setPendingTarget({ type: target.type, id: target.id, searchQuery: target.query });
}
