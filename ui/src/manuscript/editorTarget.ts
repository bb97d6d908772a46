// Where the editor should open next. The workspace, its sidebar and the search
// hand a target here; the editor page takes it when it is shown.
import { create } from "zustand";

export type EditorTarget = { type: "book" | "chapter" | "scene"; id: string; query?: string };

type EditorTargetState = {
  pendingTarget: EditorTarget | null;
  setPendingTarget: (target: EditorTarget | null) => void;
  /** Takes the target and clears it. */
  takePendingTarget: () => EditorTarget | null;
};

export const useEditorTargetStore = create<EditorTargetState>()((set, get) => ({
  pendingTarget: null,
  setPendingTarget: (pendingTarget) => set({ pendingTarget }),
  takePendingTarget: () => {
    const target = get().pendingTarget;
    set({ pendingTarget: null });
    return target;
  },
}));
