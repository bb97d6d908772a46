// Every view that holds data of the open project registers how to forget it,
// so that closing a project leaves nothing of it behind in the window.

const resets = new Set<() => void>();

export function registerProjectViewReset(reset: () => void): () => void {
  resets.add(reset);
  return () => resets.delete(reset);
}

export function resetProjectViews(): void {
  for (const reset of resets) reset();
}
