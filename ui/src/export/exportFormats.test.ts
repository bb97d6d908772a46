// @vitest-environment jsdom
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inflateRawSync } from "node:zlib";
import { Packer } from "docx";
import { describe, expect, it } from "vitest";
import { buildMarkdown } from "./markdownExport";
import { EXPORT_PRESETS, normaliseSettings, trimSizeOf } from "./presets";
import { proseBody, sanitizeFileName, sceneHasText } from "./sections";
import type { ExportBookContent, ExportChapter, ExportScene } from "./types";
import { buildDocxDocument } from "./wordExport";
import nonProse from "../test/nonProseCases.json";

const scene = (html: string, scene_type = "none", name = "Scene 1"): ExportScene => ({
  name,
  html,
  scene_type,
});
const chapter = (name: string, scenes: ExportScene[], chapter_type = "regular"): ExportChapter => ({
  name,
  chapter_type,
  scenes,
});

// One entry of a ZIP archive, read from its local header.
function zipEntry(bytes: Buffer, wanted: string): string {
  let at = 0;
  while (bytes.readUInt32LE(at) === 0x04034b50) {
    const method = bytes.readUInt16LE(at + 8);
    const size = bytes.readUInt32LE(at + 18);
    const nameLength = bytes.readUInt16LE(at + 26);
    const extra = bytes.readUInt16LE(at + 28);
    const name = bytes.subarray(at + 30, at + 30 + nameLength).toString();
    const start = at + 30 + nameLength + extra;
    const data = bytes.subarray(start, start + size);
    if (name === wanted) return (method === 8 ? inflateRawSync(data) : data).toString("utf8");
    at = start + size;
  }
  throw new Error(`no ${wanted}`);
}

describe("Markdown export", () => {
  it("orders pages around the chapters and separates scenes", () => {
    const content: ExportBookContent = {
      book_name: "The Salt Road",
      chapters: [
        chapter(
          "Book Pages",
          [
            scene("<p>For M.</p>", "dedication", "Dedication"),
            scene("<p>After</p>", "epilogue", "Epilogue"),
            scene("<p>Plain</p>"),
          ],
          "front_matter",
        ),
        chapter("One", [scene("<p>Scene <em>one</em></p>"), scene("<p>Scene **two**</p>")]),
        chapter("Empty", [scene(""), scene("  "), scene("")]),
      ],
    };
    expect(buildMarkdown(content)).toBe(
      [
        "# The Salt Road",
        "",
        "## Dedication",
        "",
        "For M.",
        "",
        "Plain",
        "",
        "## One",
        "",
        "Scene _one_",
        "",
        "---",
        "",
        "Scene \\*\\*two\\*\\*",
        "",
        // Scenes without text bring no break.
        "## Empty",
        "",
        "## Epilogue",
        "",
        "After",
        "",
      ].join("\n"),
    );
  });
});

// Script, style and the other elements no reader shows are left out with
// their content by every reader, as by the core's.
describe("non-prose elements", () => {
  const settings = { ...EXPORT_PRESETS[1].settings, includeTitlePage: false };
  const hidden = [
    "<script>alert('x')</script>",
    "<style>p { color: red }</style>",
    "<svg><text>drawn</text></svg>",
    "<template><p>later</p></template>",
    "<noscript>fallback</noscript>",
    "<iframe>framed</iframe>",
  ];
  const content = (html: string): ExportBookContent => ({
    book_name: "B",
    chapters: [chapter("One", [scene(html)])],
  });
  it.each(hidden)("%s", async (element) => {
    const html = `<p>Rain ${element}fell.</p>`;
    const markdown = buildMarkdown(content(html));
    const word = zipEntry(
      await Packer.toBuffer(buildDocxDocument(content(html), settings)),
      "word/document.xml",
    );
    for (const out of [markdown, word]) {
      expect(out).toContain("Rain ");
      expect(out).toContain("fell.");
      for (const hiddenWord of ["alert", "color", "drawn", "later", "fallback", "framed"])
        expect(out).not.toContain(hiddenWord);
    }
    // A scene holding nothing else shows no text.
    expect(sceneHasText(element)).toBe(false);
    expect(sceneHasText(html)).toBe(true);
  });
});

// The table the core's scene reader runs too: form controls, xmp, CDATA and
// elements left open are read alike by both.
describe("the non-prose rule shared with the core", () => {
  const settings = { ...EXPORT_PRESETS[1].settings, includeTitlePage: false };
  const content = (html: string): ExportBookContent => ({
    book_name: "B",
    chapters: [chapter("One", [scene(html)])],
  });
  it.each(nonProse.cases)("$name", async ({ html, shown, hidden }) => {
    const markdown = buildMarkdown(content(html));
    const word = zipEntry(
      await Packer.toBuffer(buildDocxDocument(content(html), settings)),
      "word/document.xml",
    );
    const wordText = [...word.matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((m) => m[1]).join("");
    for (const out of [markdown, wordText, proseBody(html).textContent ?? ""]) {
      for (const text of shown) expect(out).toContain(text);
      for (const text of hidden) expect(out).not.toContain(text);
    }
  });
});

describe("Word export", () => {
  const settings = { ...EXPORT_PRESETS[1].settings, includeTitlePage: false };

  it("follows the page, font and paragraph settings", async () => {
    const content: ExportBookContent = {
      book_name: "B",
      chapters: [
        chapter("One", [
          scene("<p>Alpha</p><h2>Beta</h2><p>Gamma</p><p>Delta <strong>bold</strong></p>"),
          scene("<p>Next</p>"),
        ]),
      ],
    };
    const xml = zipEntry(await Packer.toBuffer(buildDocxDocument(content, settings)), "word/document.xml");
    expect(xml).toContain('w:w="8640"');
    expect(xml).toContain('w:h="12960"');
    expect(xml).toContain('w:left="1260"');
    expect(xml).toContain('w:right="720"');
    // The document opens with a page break: no title page.
    expect(xml.indexOf('<w:br w:type="page"/>')).toBeLessThan(xml.indexOf("One"));
    const paragraph = (text: string) => {
      const end = xml.indexOf(text);
      return xml.slice(xml.lastIndexOf("<w:p>", end), end);
    };
    expect(paragraph("Alpha")).not.toContain("w:firstLine");
    expect(paragraph("Beta")).toContain('<w:jc w:val="center"/>');
    expect(paragraph("Beta")).toContain('<w:sz w:val="30"/>');
    expect(paragraph("Gamma")).not.toContain("w:firstLine");
    expect(paragraph("Delta")).toContain('w:firstLine="360"');
    expect(paragraph("Delta")).toContain('w:line="312"');
    expect(paragraph("Delta")).toContain('<w:sz w:val="22"/>');
    expect(paragraph("Next")).not.toContain("w:firstLine"); // after the scene break
    expect(xml).toContain("* * *");
  });

  // What an editor sees: the file opened by a word processor gives back the
  // book's words, marks and non-Latin letters included, in reading order.
  it("opens in LibreOffice with the same text", async () => {
    const content: ExportBookContent = {
      book_name: "Der Leuchtturm",
      chapters: [
        chapter("Erstes Kapitel", [
          scene("<p>Ægir rang the bell — “twice”, not <em>thrice</em>.</p><p>Ωmega &amp; ß &lt;tag&gt;</p>"),
          scene("<p>Зима пришла.</p>"),
        ]),
      ],
    };
    const dir = mkdtempSync(join(tmpdir(), "tolvan-docx-"));
    try {
      writeFileSync(join(dir, "book.docx"), await Packer.toBuffer(buildDocxDocument(content, settings)));
      execFileSync(
        "soffice",
        [
          `-env:UserInstallation=file://${dir}/profile`,
          "--headless",
          "--convert-to",
          "txt:Text (encoded):UTF8",
          "--outdir",
          dir,
          join(dir, "book.docx"),
        ],
        { stdio: "pipe", timeout: 170_000 },
      );
      const lines = readFileSync(join(dir, "book.txt"), "utf8")
        .replace(/^\uFEFF/, "")
        .split(/\r?\n/)
        .map((line) => line.trim())
        .filter((line) => line !== "");
      expect(lines).toEqual([
        "Erstes Kapitel",
        "Ægir rang the bell — “twice”, not thrice.",
        "Ωmega & ß <tag>",
        "* * *",
        "Зима пришла.",
      ]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 180_000);
});

// The small book every export format is checked with: a chapter named only
// its label, one named with it, one without; an empty first scene; bold,
// italic and a named reference.
const smallBook: ExportBookContent = {
  book_name: "The Small Book",
  chapters: [
    chapter("Chapter 1", [
      scene("<p></p>"),
      scene("<p>Mira <strong>held</strong> the <em>lamp</em> &copy; 1907.</p>"),
      scene("<p>The second scene.</p>"),
    ]),
    chapter("Chapter 2: The Storm", [scene(""), scene("<p>Rain fell.</p>")]),
    chapter("The Storm", [scene("<p>After it.</p>")]),
  ],
};

/** The text of a Word document's body, a paragraph a line, with "**" around bold runs of the text. */
function wordText(xml: string): string {
  return [...xml.matchAll(/<w:p>([\s\S]*?)<\/w:p>/g)]
    .map(([, paragraph]) =>
      [...paragraph.matchAll(/<w:r>([\s\S]*?)<\/w:r>/g)]
        .map(([, run]) => {
          const text = [...run.matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((m) => m[1]).join("");
          // Headings are bold as a whole; only bold inside the text is marked.
          const heading = paragraph.includes('<w:jc w:val="center"/>');
          return run.includes("<w:b/>") && !heading && text !== "" ? `**${text}**` : text;
        })
        .join(""),
    )
    .filter((line) => line !== "")
    .join("\n");
}

describe("the small book in Word and Markdown", () => {
  const settings = { ...EXPORT_PRESETS[0].settings, includeTitlePage: false };
  it.each([
    ["Markdown", async () => buildMarkdown(smallBook), "---"],
    [
      "Word",
      async () =>
        wordText(
          zipEntry(await Packer.toBuffer(buildDocxDocument(smallBook, settings)), "word/document.xml"),
        ),
      "* * *",
    ],
  ])(
    "%s says each chapter's name once, breaks only between text and decodes references",
    async (_, text, mark) => {
      const out = await text();
      const chapters = `\n${out}`.split(/^(?:## )?(?=Chapter 1$|Chapter 2: The Storm$|The Storm$)/m).slice(1);
      expect(chapters.map((c) => c.split("\n")[0])).toEqual([
        "Chapter 1",
        "Chapter 2: The Storm",
        "The Storm",
      ]);
      expect(out.match(/Chapter 1/g)).toHaveLength(1);
      // No break before the first scene with text; one between the two.
      const first = chapters[0];
      expect(first.split(mark)).toHaveLength(2);
      expect(first.indexOf("Mira")).toBeLessThan(first.indexOf(mark));
      expect(first.indexOf(mark)).toBeLessThan(first.indexOf("The second scene."));
      expect(chapters[1]).not.toContain(mark);
      expect(out).toContain("\u00a9 1907");
      expect(out).not.toContain("&copy");
      expect(out).toContain("**held**");
    },
  );
});

describe("dialog helpers", () => {
  it("names files and finds trim sizes", () => {
    expect(sanitizeFileName("A/B: C?")).toBe("A_B_ C_");
    expect(sanitizeFileName("   ")).toBe("Untitled");
    expect(trimSizeOf(5.5, 8.5)).toBe("us-digest");
    expect(trimSizeOf(5.6, 8.5)).toBe("custom");
    expect(Object.keys(normaliseSettings({ fontSize: 12 }))).toEqual(Object.keys(EXPORT_PRESETS[0].settings));
    expect(Object.keys(EXPORT_PRESETS[0].settings)).toHaveLength(27);
    // Settings stored before running heads existed read as before: without them.
    expect(normaliseSettings({ fontSize: 12 }).runningHeads).toBe(false);
  });
});
