// Scene position, word count and page estimate under the document.

export function pageEstimate(words: number): string {
  return words === 0 ? "0" : `~${Math.ceil(words / 250)}`;
}

export function StatusBar({
  position,
  sceneCount,
  words,
}: {
  position: number | null;
  sceneCount: number;
  words: number;
}) {
  return (
    <footer className="editor__status">
      Scene {position ?? "–"} of {sceneCount} · {words.toLocaleString("en-US")} words · {pageEstimate(words)}{" "}
      pages
    </footer>
  );
}
