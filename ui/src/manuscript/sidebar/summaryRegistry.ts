// Progress of book-wide AI summary runs, kept while the interface runs so that
// it survives the inspector closing and reopening.
import { useSyncExternalStore } from "react";

export type SummaryRun = { loading: boolean; progress: string; cancelled: boolean };
const IDLE: SummaryRun = { loading: false, progress: "", cancelled: false };

const runs = new Map<string, SummaryRun>();
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((l) => l());

export const summaryRuns = {
  get: (bookId: string): SummaryRun => runs.get(bookId) ?? IDLE,
  set: (bookId: string, patch: Partial<SummaryRun>) => {
    runs.set(bookId, { ...summaryRuns.get(bookId), ...patch });
    notify();
  },
  remove: (bookId: string) => {
    runs.delete(bookId);
    notify();
  },
};

export function useSummaryRun(bookId: string): SummaryRun {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => summaryRuns.get(bookId),
  );
}
