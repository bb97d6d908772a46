// @vitest-environment jsdom
// A novel as a writer has it, exported as Word and Markdown and read back by
// pandoc as a reader's software reads them: every word once and in order,
// headings with their parts, the pages before and after the story, marks and
// accents kept, no markup shown as text.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Packer } from "docx";
import { afterAll, describe, expect, it } from "vitest";
import { buildMarkdown } from "./markdownExport";
import { EXPORT_PRESETS } from "./presets";
import type { ExportBookContent, ExportScene } from "./types";
import { buildDocxDocument } from "./wordExport";

const page = (name: string, scene_type: string, html: string): ExportScene => ({ name, scene_type, html });
const scene = (html: string) => page("Scene", "none", html);

function novel(token: string): ExportBookContent {
  const road = Array.from({ length: 150 }, (_, i) => ` past salt pan ${i} and its heron`).join("");
  return {
    book_name: "The Salt Road",
    chapters: [
      {
        name: "Front Matter",
        chapter_type: "front_matter",
        scenes: [
          scene("<p><strong>The Salt Road</strong></p><p>by Agnes Merrow</p>"),
          page("Dedication", "dedication", "<p>For Søren, who kept the ledger.</p>"),
          page(
            "Epigraph",
            "epigraph",
            "<p><em>The sea forgets everything.</em></p><p>— Old Breton saying</p>",
          ),
          page("Acknowledgements", "acknowledgements", "<p>Thanks to the café on the quay.</p>"),
        ],
      },
      { name: "Book the First", chapter_type: "division", scenes: [], depth: 0 },
      {
        name: "Prologue",
        chapter_type: "regular",
        depth: 1,
        scenes: [scene("<p>The lighthouse keeper counted the ships each night.</p>")],
      },
      {
        name: "Chapter I: The Crossing",
        chapter_type: "regular",
        depth: 1,
        scenes: [
          scene("<p>Élodie boarded the ferry at dawn.</p><p>She found a bench near the wheelhouse.</p>"),
          scene(
            `<p>At noon Élodie read the ${token}. It said, in her aunt’s hand, “Come <em>before</em> the ` +
              `thaw”—and nothing <strong>else</strong> at all.</p><p>The road ran${road}.</p>`,
          ),
          scene("<p>Søren met her at the rail; ‘Bonjour,’ he said.</p>"),
        ],
      },
      { name: "Book the Second", chapter_type: "division", scenes: [], depth: 0 },
      {
        name: "Chapter II: The Orchard",
        chapter_type: "regular",
        depth: 1,
        scenes: [
          // Blocks besides paragraphs, and text outside any, as pasted or imported text may hold them.
          scene(
            "<div>alpha</div><div>beta</div><h3>gamma</h3><p>delta</p><blockquote><p>qone</p><p>qtwo</p>" +
              "</blockquote><ol><li><p>lone</p></li><li>ltwo</li></ol><p>x<br/>y</p>loose <em>end</em> words",
          ),
          scene("<p>The pears were <em><strong>gone</strong></em> by October.</p>"),
        ],
      },
    ],
  };
}

const TYPOGRAPHIC = /[“”‘’—…•\u00a0\u2060]/g;
const wordsOf = (text: string) =>
  text
    .replace(TYPOGRAPHIC, " ")
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w !== "");
const wordsOfHtml = (html: string) => wordsOf(html.replace(/<[^>]*>/g, " "));

// The book in reading order: headings, then each scene's words; the back page last.
function expectedReading(content: ExportBookContent) {
  const all: string[] = [];
  const headings = new Set<string>();
  const heading = (name: string) =>
    wordsOf(name).forEach((w) => {
      all.push(w);
      headings.add(w);
    });
  const front = content.chapters[0].scenes;
  for (const p of front.filter((s) => s.scene_type !== "acknowledgements")) {
    if (p.scene_type !== "none") heading(p.name);
    all.push(...wordsOfHtml(p.html));
  }
  for (const chapter of content.chapters.slice(1)) {
    heading(chapter.name);
    chapter.scenes.forEach((s) => all.push(...wordsOfHtml(s.html)));
  }
  const back = front.find((s) => s.scene_type === "acknowledgements")!;
  heading(back.name);
  all.push(...wordsOfHtml(back.html));
  return { all, headings };
}

// The first expected word the read text lacks in order, or "" when all come in order.
function firstMissing(expected: string[], read: string[]): string {
  let at = 0;
  for (const [i, word] of expected.entries()) {
    while (at < read.length && read[at] !== word) at++;
    if (at === read.length) return `${word} (word ${i})`;
    at++;
  }
  return "";
}

const dir = mkdtempSync(join(tmpdir(), "tolvan-whole-book-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));
const pandoc = (...args: string[]) => execFileSync("pandoc", args, { encoding: "utf8", timeout: 60_000 });
const settings = { ...EXPORT_PRESETS[0].settings, authorName: "Agnes Merrow" };

describe("a whole novel read back by pandoc", () => {
  // Each row's book holds a word no other row's does.
  const rows = [
    {
      format: "word",
      token: "quillmarrow",
      write: async (content: ExportBookContent) => {
        const file = join(dir, "quillmarrow.docx");
        writeFileSync(file, await Packer.toBuffer(buildDocxDocument(content, settings)));
        return {
          text: pandoc("-f", "docx", "-t", "plain", file),
          marked: pandoc("-f", "docx", "-t", "markdown", file),
        };
      },
    },
    {
      format: "markdown",
      token: "wrenfallow",
      write: async (content: ExportBookContent) => {
        const file = join(dir, "wrenfallow.md");
        const markdown = buildMarkdown(content);
        writeFileSync(file, markdown);
        return { text: pandoc("-f", "markdown", "-t", "plain", file), marked: markdown };
      },
    },
  ];

  it.each(rows)("$format holds every word once, in order, with its headings and marks", async (row) => {
    const content = novel(row.token);
    const { text, marked } = await row.write(content);
    const expected = expectedReading(content);
    const read = wordsOf(text);
    expect(firstMissing(expected.all, read)).toBe("");
    // Each scene word no heading holds is there as often as the book has it
    // (numbers aside: a list's are its reader's).
    const wanted = new Map<string, number>();
    for (const w of expected.all) {
      if (!expected.headings.has(w) && !/^\d+$/.test(w)) wanted.set(w, (wanted.get(w) ?? 0) + 1);
    }
    expect(wanted.get(row.token)).toBe(1);
    for (const [word, count] of wanted) {
      expect([word, read.filter((w) => w === word).length]).toEqual([word, count]);
    }
    for (const kept of ["Élodie", "Søren", "café", "“Come", "thaw”—and", "‘Bonjour,’", "— Old"]) {
      expect(text).toContain(kept);
    }
    for (const leaked of ["<", ">", "\\", "#", "_"]) expect(text).not.toContain(leaked);
    // The emphasis survives where the format holds it.
    expect(marked).toMatch(/[*_]before[*_]/);
    expect(marked).toMatch(/[*_]{3}gone[*_]{3}|[*_]{1}\*\*gone\*\*[*_]{1}/);
    // The parts come before their chapters, the back page after the last.
    const order = [
      "Book the First",
      "Prologue",
      "Book the Second",
      "Chapter II: The Orchard",
      "Acknowledgements",
    ];
    const places = order.map((h) => text.lastIndexOf(h));
    expect(places).toEqual([...places].sort((a, b) => a - b));
  });
});
