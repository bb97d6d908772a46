// @vitest-environment jsdom
// The pages a manuscript brings around its chapters: where each prints, and
// the writer's own title page standing in for the export's, as the core decides.
import { Packer } from "docx";
import { inflateRawSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { buildMarkdown } from "./markdownExport";
import { EXPORT_PRESETS } from "./presets";
import { orderExportSections } from "./sections";
import { firstTextLine, opensWithOwnTitlePage } from "./titlePage";
import type { ExportBookContent, ExportScene } from "./types";
import { buildDocxDocument } from "./wordExport";

const page = (scene_type: string, text: string): ExportScene => ({
  name: scene_type,
  html: text === "" ? "" : `<p>${text}</p>`,
  scene_type,
});
// A page the import found after the manuscript's last chapter.
const closing = (scene_type: string, text: string): ExportScene => ({
  ...page(scene_type, text),
  end_matter: true,
});
const book = (pages: ExportScene[]): ExportBookContent => ({
  book_name: "The Salt Road",
  chapters: [
    { name: "Front Matter", chapter_type: "front_matter", scenes: pages },
    { name: "Chapter 1", chapter_type: "regular", scenes: [page("none", "The quay.")] },
  ],
});
const order = (pages: ExportScene[]) =>
  orderExportSections(book(pages).chapters).map((s) => (s.kind === "page" ? s.scene.html.slice(3, -4) : "|"));

describe("book pages", () => {
  it("print around the chapters where a printed book has them", () => {
    const cases: [string, ExportScene[], string[]][] = [
      [
        "an imported manuscript: its front text, then what followed its last chapter",
        [page("none", "Front"), closing("author_note", "Note"), closing("acknowledgements", "Thanks")],
        ["Front", "|", "Note", "Thanks"],
      ],
      [
        "the front text left out of the import",
        [page("none", ""), closing("author_note", "Note")],
        ["|", "Note"],
      ],
      [
        "a note the writer adds after the first page, by its type",
        [page("none", "Front"), page("author_note", "Note"), page("acknowledgements", "Thanks")],
        ["Front", "Note", "|", "Thanks"],
      ],
      [
        "a note before a page that opens a book",
        [page("none", "Front"), page("author_note", "Note"), page("dedication", "For M.")],
        ["Front", "Note", "For M.", "|"],
      ],
      ["a note that is the first page", [page("author_note", "Note")], ["Note", "|"]],
      [
        "back-matter types, and untyped pages, whatever their place",
        [page("epilogue", "After"), page("none", "Plain"), page("dedication", "For M.")],
        ["Plain", "For M.", "|", "After"],
      ],
    ];
    for (const [what, pages, expected] of cases) expect(order(pages), what).toEqual(expected);
  });

  it("know the writer's own title page by its first line", () => {
    const cases: [string, string, boolean][] = [
      ["<p><strong>THE SALT ROAD</strong></p><p>A Novel</p>", "THE SALT ROAD", true],
      ["<p>The  Salt<br>Road.</p>", "The Salt", false],
      ["<h1>The Salt Road</h1><p>by Ada Holt</p>", "The Salt Road", true],
      ["<p>For my mother</p>", "For my mother", false],
    ];
    for (const [html, line, own] of cases) {
      expect(firstTextLine(html), html).toBe(line);
      const sections = orderExportSections(book([page("none", ""), { ...page("none", ""), html }]).chapters);
      expect(opensWithOwnTitlePage(sections, "The Salt Road"), html).toBe(own);
    }
    // A typed page is no title page, whatever its words.
    const typed = orderExportSections(book([page("dedication", "The Salt Road")]).chapters);
    expect(opensWithOwnTitlePage(typed, "The Salt Road")).toBe(false);
  });

  it("print the title once in Word and Markdown, and the closing note after the last chapter", async () => {
    const content = book([page("none", "THE SALT ROAD"), closing("author_note", "The road is real.")]);
    const settings = { ...EXPORT_PRESETS[1]!.settings, includeTitlePage: true };
    const bytes = await Packer.toBuffer(buildDocxDocument(content, settings));
    const xml = documentXml(bytes);
    const texts = [...xml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]);
    expect(texts.filter((t) => /salt road/i.test(t!))).toHaveLength(1);
    expect(texts.indexOf("The road is real.")).toBeGreaterThan(texts.indexOf("The quay."));
    const markdown = buildMarkdown(content);
    expect(markdown.match(/salt road/gi)).toHaveLength(1);
    expect(markdown).not.toMatch(/^# /m);
    expect(markdown.indexOf("The road is real.")).toBeGreaterThan(markdown.indexOf("The quay."));
  });
});

// word/document.xml of a .docx, read from the archive's local headers.
function documentXml(bytes: Buffer): string {
  let at = 0;
  while (bytes.readUInt32LE(at) === 0x04034b50) {
    const method = bytes.readUInt16LE(at + 8);
    const size = bytes.readUInt32LE(at + 18);
    const nameLength = bytes.readUInt16LE(at + 26);
    const extra = bytes.readUInt16LE(at + 28);
    const name = bytes.subarray(at + 30, at + 30 + nameLength).toString();
    const start = at + 30 + nameLength + extra;
    const data = bytes.subarray(start, start + size);
    if (name === "word/document.xml") return (method === 8 ? inflateRawSync(data) : data).toString("utf8");
    at = start + size;
  }
  throw new Error("no word/document.xml");
}
