// Book › chapter › scene, each a list to move to another.
import { useLayoutEffect, useRef, useState } from "react";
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

/**
 * `text` as it fits in `width` (sized by `measure`): whole, else cut after the
 * last whole word that fits with "…" (dropping the punctuation before it); a
 * first word too long for the width is cut inside.
 */
export function fitAtWord(text: string, width: number, measure: (s: string) => number): string {
  if (measure(text) <= width) return text;
  const words = text.split(" ");
  for (let k = words.length - 1; k >= 1; k--) {
    const head = words
      .slice(0, k)
      .join(" ")
      .replace(/[\s:;,.\-–—]+$/u, "");
    if (head && measure(`${head}…`) <= width) return `${head}…`;
  }
  for (let n = text.length - 1; n >= 1; n--) {
    const cut = `${text.slice(0, n).trimEnd()}…`;
    if (measure(cut) <= width) return cut;
  }
  return "…";
}

/**
 * The widths of controls that would each take `needs[i]` in a row `total`
 * wide, none above `cap`: where they do not all fit, the narrower keep theirs
 * and the others share what is left equally.
 */
export function shareWidth(needs: number[], total: number, cap: number): number[] {
  const wants = needs.map((n) => Math.min(n, cap));
  const widths = [...wants];
  let left = Math.max(0, total);
  let open = wants.map((_, i) => i);
  while (open.length > 0) {
    const share = left / open.length;
    const fits = open.filter((i) => wants[i]! <= share);
    if (fits.length === 0) {
      for (const i of open) widths[i] = Math.floor(share);
      break;
    }
    for (const i of fits) left -= wants[i]!;
    open = open.filter((i) => wants[i]! > share);
  }
  return widths;
}

/** A list narrower than this names too little of its entry to be read. */
const LIST_MIN = 112;

/**
 * The widths of the book, chapter and scene lists in a row `total` wide: the
 * chapter, which the writer moves between most, is named whole first, as far
 * as the other two keep LIST_MIN each (or less, where they need less); those
 * two share what is left.
 */
export function chapterFirst([book, chapter, scene]: [number, number, number], total: number): number[] {
  const keep = Math.min(book, LIST_MIN) + Math.min(scene, LIST_MIN);
  const own = Math.max(0, Math.min(chapter, total - keep));
  const [bookWidth, sceneWidth] = shareWidth([book, scene], total - own, total);
  return [bookWidth!, own, sceneWidth!];
}

/** Room a native list's arrow takes beside its text. */
const LIST_ARROW = 24;

let canvas: HTMLCanvasElement | null = null;
function textMeasure(font: string): (s: string) => number {
  canvas ??= document.createElement("canvas");
  const context = canvas.getContext("2d");
  if (!context) return (s) => s.length * 7;
  context.font = font;
  return (s) => context.measureText(s).width;
}

/**
 * The three lists share the row, and the chosen entries are cut at a word
 * where they do not fit: the browser's own cut would end mid-word.
 */
function useFitted(texts: string[]) {
  const nav = useRef<HTMLElement>(null);
  const [room, setRoom] = useState(0);
  useLayoutEffect(() => {
    const el = nav.current;
    if (!el) return;
    const measureRoom = () => {
      const separators = [...el.querySelectorAll<HTMLElement>(".editor-breadcrumb__sep")];
      const gap = parseFloat(getComputedStyle(el).columnGap) || 0;
      const taken = separators.reduce((sum, sep) => sum + sep.offsetWidth, 0) + gap * separators.length * 2;
      setRoom(el.clientWidth - taken);
    };
    measureRoom();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measureRoom);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const select = nav.current?.querySelector("select");
  if (!select || room <= 0) return { nav, widths: null, shown: texts };
  const style = getComputedStyle(select);
  const measure = textMeasure(style.font);
  const chrome =
    ["paddingLeft", "paddingRight", "borderLeftWidth", "borderRightWidth"].reduce(
      (sum, side) => sum + (parseFloat(style[side as "paddingLeft"]) || 0),
      0,
    ) + LIST_ARROW;
  // Once measured, a list is as wide as its entry wherever the row has room for it.
  const [book, chapter, scene] = texts.map((t) => Math.ceil(measure(t) + chrome));
  const widths = chapterFirst([book!, chapter!, scene!], room);
  const shown = texts.map((t, i) => fitAtWord(t, widths[i]! - chrome, measure));
  return { nav, widths, shown };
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
  const chosen = [
    chosenText(bookOptions, props.book?.id ?? null) ?? "",
    chosenText(chapterOptions, props.chapterId) ?? "",
    chosenText(sceneOptions, props.sceneId) ?? "",
  ];
  const { nav, widths, shown } = useFitted(chosen);
  const style = (i: number) => (widths ? { width: widths[i], maxWidth: "none" } : undefined);
  const text = (o: { id: string; text: string }, chosenId: string | null, i: number) =>
    o.id === chosenId ? shown[i] : o.text;
  return (
    <nav ref={nav} className="editor-breadcrumb" aria-label="Breadcrumb">
      <select
        style={style(0)}
        aria-label="Book"
        title={chosenText(bookOptions, props.book?.id ?? null)}
        value={props.book?.id ?? ""}
        onChange={(e) => props.onBook(e.target.value)}
        disabled={books.length < 2}
      >
        {bookOptions.map((o) => (
          <option key={o.id} value={o.id}>
            {text(o, props.book?.id ?? null, 0)}
          </option>
        ))}
      </select>
      <span className="editor-breadcrumb__sep" aria-hidden="true">
        ›
      </span>
      <select
        style={style(1)}
        aria-label="Chapter"
        title={chosenText(chapterOptions, props.chapterId)}
        value={props.chapterId ?? ""}
        onChange={(e) => props.onChapter(e.target.value)}
        disabled={props.chapters.length < 2}
      >
        {chapterOptions.map((o) => (
          <option key={o.id} value={o.id}>
            {text(o, props.chapterId, 1)}
          </option>
        ))}
      </select>
      <span className="editor-breadcrumb__sep" aria-hidden="true">
        ›
      </span>
      <select
        style={style(2)}
        aria-label="Scene"
        title={chosenText(sceneOptions, props.sceneId)}
        value={props.sceneId ?? ""}
        onChange={(e) => props.onScene(e.target.value)}
        disabled={scenes.length < 2}
      >
        {sceneOptions.map((o) => (
          <option key={o.id} value={o.id}>
            {text(o, props.sceneId, 2)}
          </option>
        ))}
      </select>
    </nav>
  );
}
