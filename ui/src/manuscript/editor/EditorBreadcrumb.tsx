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

/** At most `n` characters, cut after a whole word where it can be, with "…" where it is cut. */
export function cutAtWord(text: string, n: number): string {
  if (text.length <= n) return text;
  const space = text.slice(0, n + 1).lastIndexOf(" ");
  return `${text.slice(0, space > n / 2 ? space : n).trimEnd()}…`;
}

export function sceneEntry(scene: Scene, position: number, frontMatter: boolean): string {
  if (frontMatter) {
    const label = pageTypeLabel(scene.scene_type);
    return scene.synopsis ? `${label}: ${cutAtWord(scene.synopsis, 30)}` : label;
  }
  return scene.synopsis ? `S${position}: ${cutAtWord(scene.synopsis, 40)}` : `Scene ${position}`;
}

/** The whole text of a list's chosen entry, shown when the list is too narrow for it. */
const chosenText = (options: { id: string; text: string }[], id: string | null) =>
  options.find((o) => o.id === id)?.text;

export function EditorBreadcrumb(props: Props) {
  const chapter = props.chapters.find((c) => c.id === props.chapterId) ?? null;
  const frontMatter = chapter?.chapter_type === "front_matter";
  const scenes = props.scenes.filter((s) => s.chapter_id === props.chapterId);
  const books = props.books.length > 0 ? props.books : props.book ? [props.book] : [];
  const bookOptions = books.map((b) => ({ id: b.id, text: b.name || "Untitled Book" }));
  const chapterOptions = props.chapters.map((c) => ({ id: c.id, text: chapterLabel(props.chapters, c) }));
  const sceneOptions = scenes.map((s, i) => ({ id: s.id, text: sceneEntry(s, i + 1, frontMatter) }));
  return (
    <nav className="editor-breadcrumb" aria-label="Breadcrumb">
      <select
        aria-label="Book"
        title={chosenText(bookOptions, props.book?.id ?? null)}
        value={props.book?.id ?? ""}
        onChange={(e) => props.onBook(e.target.value)}
        disabled={books.length < 2}
      >
        {bookOptions.map((o) => (
          <option key={o.id} value={o.id}>
            {o.text}
          </option>
        ))}
      </select>
      <span aria-hidden="true">›</span>
      <select
        aria-label="Chapter"
        title={chosenText(chapterOptions, props.chapterId)}
        value={props.chapterId ?? ""}
        onChange={(e) => props.onChapter(e.target.value)}
        disabled={props.chapters.length < 2}
      >
        {chapterOptions.map((o) => (
          <option key={o.id} value={o.id}>
            {o.text}
          </option>
        ))}
      </select>
      <span aria-hidden="true">›</span>
      <select
        aria-label="Scene"
        title={chosenText(sceneOptions, props.sceneId)}
        value={props.sceneId ?? ""}
        onChange={(e) => props.onScene(e.target.value)}
        disabled={scenes.length < 2}
      >
        {sceneOptions.map((o) => (
          <option key={o.id} value={o.id}>
            {o.text}
          </option>
        ))}
      </select>
    </nav>
  );
}
