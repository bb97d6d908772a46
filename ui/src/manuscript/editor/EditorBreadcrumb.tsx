// Book › chapter › scene, each a list to move to another.
import type { Book, Chapter, Scene } from "../types";
import { pageTypeLabel } from "./chapterDocument";
import { chapterLabel } from "../chapterLabel";

type Props = {
  books: Book[];
  book: Book | null;
  chapters: Chapter[];
  chapterId: string | null;
  scenes: Scene[];
  sceneId: string | null;
  onBook: (id: string) => void;
  onChapter: (id: string) => void;
  onScene: (id: string) => void;
};

function cut(text: string, n: number): string {
  return text.length > n ? text.slice(0, n) + "…" : text;
}

function sceneEntry(scene: Scene, position: number, frontMatter: boolean): string {
  if (frontMatter) {
    const label = pageTypeLabel(scene.scene_type);
    return scene.synopsis ? `${label}: ${scene.synopsis.slice(0, 30)}` : label;
  }
  return scene.synopsis ? `S${position}: ${cut(scene.synopsis, 40)}` : `Scene ${position}`;
}

export function EditorBreadcrumb(props: Props) {
  const chapter = props.chapters.find((c) => c.id === props.chapterId) ?? null;
  const frontMatter = chapter?.chapter_type === "front_matter";
  const scenes = props.scenes.filter((s) => s.chapter_id === props.chapterId);
  const books = props.books.length > 0 ? props.books : props.book ? [props.book] : [];
  return (
    <nav className="editor-breadcrumb" aria-label="Breadcrumb">
      <select
        aria-label="Book"
        value={props.book?.id ?? ""}
        onChange={(e) => props.onBook(e.target.value)}
        disabled={books.length < 2}
      >
        {books.map((b) => (
          <option key={b.id} value={b.id}>
            {b.name || "Untitled Book"}
          </option>
        ))}
      </select>
      <span aria-hidden="true">›</span>
      <select
        aria-label="Chapter"
        value={props.chapterId ?? ""}
        onChange={(e) => props.onChapter(e.target.value)}
        disabled={props.chapters.length < 2}
      >
        {props.chapters.map((c) => (
          <option key={c.id} value={c.id}>
            {chapterLabel(props.chapters, c)}
          </option>
        ))}
      </select>
      <span aria-hidden="true">›</span>
      <select
        aria-label="Scene"
        value={props.sceneId ?? ""}
        onChange={(e) => props.onScene(e.target.value)}
        disabled={scenes.length < 2}
      >
        {scenes.map((s, i) => (
          <option key={s.id} value={s.id}>
            {sceneEntry(s, i + 1, frontMatter)}
          </option>
        ))}
      </select>
    </nav>
  );
}
