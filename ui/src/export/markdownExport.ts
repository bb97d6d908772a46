// The Markdown file of a book, converted from the scene HTML.
import TurndownService from "turndown";
import { NON_PROSE_ELEMENTS, orderExportSections, proseBody, scenesWithText } from "./sections";
import { opensWithOwnTitlePage } from "./titlePage";
import type { ExportBookContent } from "./types";

function converter(): TurndownService {
  const turndown = new TurndownService({
    headingStyle: "atx",
    codeBlockStyle: "fenced",
    hr: "* * *",
    bulletListMarker: "*",
    fence: "```",
    emDelimiter: "_",
    strongDelimiter: "**",
    linkStyle: "inlined",
    br: "  ",
  });
  // The prose body holds none of them already; HTML given any other way loses the same.
  turndown.remove(NON_PROSE_ELEMENTS as TurndownService.TagName[]);
  return turndown;
}

export function buildMarkdown(content: ExportBookContent): string {
  const turndown = converter();
  const sections = orderExportSections(content.chapters);
  // The writer's own title page stands in for the heading: the title prints once.
  const lines: string[] = opensWithOwnTitlePage(sections, content.book_name)
    ? []
    : [`# ${content.book_name}`, ""];
  for (const section of sections) {
    if (section.kind === "page") {
      const scene = section.scene;
      if (scene.scene_type !== "none") lines.push(`## ${scene.name}`, "");
      if (scene.html.trim() !== "") lines.push(turndown.turndown(proseBody(scene.html)), "");
      continue;
    }
    const { chapter } = section;
    lines.push(`## ${chapter.name}`, "");
    scenesWithText(chapter).forEach((scene, k) => {
      if (k > 0) lines.push("---", "");
      lines.push(turndown.turndown(proseBody(scene.html)), "");
    });
  }
  return lines.join("\n");
}
