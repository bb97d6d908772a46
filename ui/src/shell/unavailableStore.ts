// Overlays of features that are not in this build yet (export dialog, setup
// wizard, template picker…): the shell shows a plain notice in their place.
import { create } from "zustand";

type UnavailableState = { feature: string | null; show: (feature: string) => void; close: () => void };

export const useUnavailableStore = create<UnavailableState>()((set) => ({
  feature: null,
  show: (feature) => set({ feature }),
  close: () => set({ feature: null }),
}));
