// The small notice that closes itself after three seconds.
import { create } from "zustand";

export const TOAST_MS = 3000;

type ToastState = { message: string | null; show: (message: string) => void; dismiss: () => void };

let timer: ReturnType<typeof setTimeout> | null = null;

export const useToastStore = create<ToastState>()((set) => ({
  message: null,
  show: (message) => {
    if (timer) clearTimeout(timer);
    set({ message });
    timer = setTimeout(() => set({ message: null }), TOAST_MS);
  },
  dismiss: () => {
    if (timer) clearTimeout(timer);
    set({ message: null });
  },
}));
