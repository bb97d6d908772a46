// The Word document of a book: page size, margins, font and paragraphs from
// the export settings; every section starts on a new page.
import { AlignmentType, Document, LineRuleType, PageBreak, Paragraph, TextRun } from "docx";
import { orderExportSections, proseBody, scenesWithText } from "./sections";
import { opensWithOwnTitlePage } from "./titlePage";
import type { ExportBookContent, ExportSettings } from "./types";

type Kind = "heading" | "scene-break" | "start" | "body" | "blockquote";
type Marks = { bold?: boolean; italics?: boolean; underline?: boolean };

const twips = (inches: number) => Math.round(inches * 1440);
const lineOf = (s: ExportSettings) => ({
  line: Math.round(s.lineSpacing * 240),
  lineRule: LineRuleType.AUTO,
});

const BLOCKS = new Set([
  "p",
  "div",
  "li",
  "ul",
  "ol",
  "blockquote",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "pre",
  "hr",
  "table",
  "tr",
  "section",
  "article",
  "dl",
  "dt",
  "dd",
  "figure",
  "figcaption",
]);

function inlineRuns(node: Node, font: string, size: number, marks: Marks): TextRun[] {
  const runs: TextRun[] = [];
  node.childNodes.forEach((child) => {
    if (child.nodeType === 3) {
      const text = child.textContent ?? "";
      if (text !== "") {
        runs.push(
          new TextRun({
            text,
            font,
            size,
            bold: marks.bold,
            italics: marks.italics,
            underline: marks.underline ? { type: "single" } : undefined,
          }),
        );
      }
      return;
    }
    if (child.nodeType !== 1) return;
    const tag = (child as Element).tagName.toLowerCase();
    if (tag === "br") {
      runs.push(new TextRun({ break: 1 }));
      return;
    }
    // Blocks held in one paragraph (a quotation's paragraphs, a list's items)
    // start on a line of their own, so their words never run together.
    if (BLOCKS.has(tag) && runs.length > 0) runs.push(new TextRun({ break: 1 }));
    const next = { ...marks };
    if (tag === "strong" || tag === "b") next.bold = true;
    if (tag === "em" || tag === "i") next.italics = true;
    if (tag === "u") next.underline = true;
    runs.push(...inlineRuns(child, font, size, next));
  });
  return runs;
}

// The body's blocks in order; text and inline elements between them are
// gathered into a paragraph of their own, so no word outside a block is lost.
function topLevelBlocks(body: HTMLElement): Element[] {
  const blocks: Element[] = [];
  let loose: HTMLElement | null = null;
  for (const node of Array.from(body.childNodes)) {
    const block = node.nodeType === 1 && BLOCKS.has((node as Element).tagName.toLowerCase());
    if (block) {
      loose = null;
      blocks.push(node as Element);
    } else if (
      node.nodeType === 1 ||
      (node.nodeType === 3 && (loose || (node.textContent ?? "").trim() !== ""))
    ) {
      if (!loose) {
        loose = body.ownerDocument.createElement("p");
        blocks.push(loose);
      }
      loose.appendChild(node.cloneNode(true));
    }
  }
  return blocks;
}

export function htmlToDocxParagraphs(
  html: string,
  settings: ExportSettings,
  previous: Kind,
): { paragraphs: Paragraph[]; last: Kind } {
  // An inert document: an element's handlers in a scene never run here.
  const holder = proseBody(html);
  const font = settings.fontFamily;
  const size = Math.round(settings.fontSize * 2);
  const paragraphs: Paragraph[] = [];
  let last = previous;
  for (const element of topLevelBlocks(holder)) {
    const tag = element.tagName.toLowerCase();
    const heading = { h1: [36, 400, 200], h2: [30, 300, 150], h3: [26, 200, 100] }[tag];
    if (heading) {
      const [headingSize, before, after] = heading;
      const runs = inlineRuns(element, font, headingSize, { bold: true });
      paragraphs.push(
        new Paragraph({ alignment: AlignmentType.CENTER, spacing: { before, after }, children: runs }),
      );
      last = "heading";
      continue;
    }
    if (tag === "blockquote") {
      const runs = inlineRuns(element, font, size, { italics: true });
      paragraphs.push(
        new Paragraph({
          indent: { left: 720 },
          spacing: { before: 100, after: 100, ...lineOf(settings) },
          children: runs,
        }),
      );
      last = "blockquote";
      continue;
    }
    const runs = inlineRuns(element, font, size, {});
    if (runs.length === 0) continue;
    const indented = last !== "heading" && last !== "scene-break" && last !== "start";
    paragraphs.push(
      new Paragraph({
        spacing: { after: 200, ...lineOf(settings) },
        indent: indented ? { firstLine: twips(settings.firstLineIndent) } : undefined,
        children: runs,
      }),
    );
    last = "body";
  }
  return { paragraphs, last };
}

const pageBreak = () => new Paragraph({ children: [new TextRun(""), new PageBreak()] });

export function buildDocxDocument(content: ExportBookContent, settings: ExportSettings): Document {
  const font = settings.fontFamily;
  const size = Math.round(settings.fontSize * 2);
  const children: Paragraph[] = [];
  const sections = orderExportSections(content.chapters);
  // The writer's own title page stands in for this one: the title prints once.
  if (settings.includeTitlePage && !opensWithOwnTitlePage(sections, content.book_name)) {
    children.push(new Paragraph({ spacing: { before: 4000 }, children: [] }));
    children.push(
      new Paragraph({
        alignment: AlignmentType.CENTER,
        children: [new TextRun({ text: content.book_name, bold: true, font, size: 56 })],
      }),
    );
    if (settings.authorName !== "") {
      children.push(
        new Paragraph({
          alignment: AlignmentType.CENTER,
          spacing: { before: 200 },
          children: [new TextRun({ text: settings.authorName, font, size: 28 })],
        }),
      );
    }
  }
  for (const section of sections) {
    children.push(pageBreak());
    if (section.kind === "page") {
      const scene = section.scene;
      if (scene.scene_type !== "none") {
        children.push(
          new Paragraph({
            alignment: AlignmentType.CENTER,
            spacing: { before: 400, after: 300 },
            children: [new TextRun({ text: scene.name, italics: true, font, size: 28 })],
          }),
        );
      }
      if (scene.html.trim() !== "")
        children.push(...htmlToDocxParagraphs(scene.html, settings, "heading").paragraphs);
      continue;
    }
    const { chapter } = section;
    children.push(
      new Paragraph({
        alignment: settings.chapterAlignment === "left" ? AlignmentType.LEFT : AlignmentType.CENTER,
        spacing: { before: 600, after: 400 },
        children: [new TextRun({ text: chapter.name, bold: true, font, size: 36 })],
      }),
    );
    let previous: Kind = "heading";
    scenesWithText(chapter).forEach((scene, k) => {
      if (k > 0) {
        children.push(
          new Paragraph({
            alignment: AlignmentType.CENTER,
            spacing: { before: 300, after: 300 },
            children: [new TextRun({ text: settings.sceneBreakText, font, size })],
          }),
        );
        previous = "scene-break";
      }
      const made = htmlToDocxParagraphs(scene.html, settings, previous);
      children.push(...made.paragraphs);
      previous = made.last;
    });
  }
  return new Document({
    styles: {
      default: {
        document: { run: { font, size }, paragraph: { spacing: lineOf(settings) } },
      },
      paragraphStyles: [
        {
          id: "Normal",
          name: "Normal",
          run: { font, size },
          paragraph: { spacing: { after: 200, ...lineOf(settings) } },
        },
      ],
    },
    sections: [
      {
        properties: {
          page: {
            size: { width: twips(settings.pageWidth), height: twips(settings.pageHeight) },
            margin: {
              top: twips(settings.marginTop),
              bottom: twips(settings.marginBottom),
              left: twips(settings.marginInside),
              right: twips(settings.marginOutside),
            },
          },
        },
        children,
      },
    ],
  });
}
