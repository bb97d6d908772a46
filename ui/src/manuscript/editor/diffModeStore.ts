// The review of an AI rewrite, while the writer decides on it.
import { create } from "zustand";

export type DiffRequest = { aiHtml: string; from: number; to: number; hasSelection: boolean };

type DiffModeState = {
  active: boolean;
  snapshot: string;
  request: DiffRequest | null;
  source: string;
  enterDiffMode: (snapshot: string, request: DiffRequest, source?: string) => void;
  exitDiffMode: () => void;
};

export const useDiffModeStore = create<DiffModeState>()((set) => ({
  active: false,
  snapshot: "",
  request: null,
  source: "chat",
  enterDiffMode: (snapshot, request, source = "chat") => set({ active: true, snapshot, request, source }),
  exitDiffMode: () => set({ active: false, snapshot: "", request: null, source: "chat" }),
}));
