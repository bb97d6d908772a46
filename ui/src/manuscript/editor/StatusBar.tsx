// Scene position, word count and page estimate under the document.
import { countOf, pagesOf } from "../../shell/plural";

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
      Scene {position ?? "–"} of {sceneCount} · {countOf(words, "word")} · {pagesOf(words)}
    </footer>
  );
}
