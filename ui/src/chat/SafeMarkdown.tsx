// Model text as Markdown with GitHub tables. Raw HTML in it is shown as the
// text it is, never parsed; links open outside only for web addresses.
import { Fragment, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openExternal } from "../platform";
import "./markdown.css";

type Node = { type: string; value?: string; children?: Node[] };

const FLOW_PARENTS = new Set(["root", "blockquote", "listItem", "footnoteDefinition"]);

/** Every raw HTML node becomes text with the same characters (a paragraph where it stood as a block). */
function remarkHtmlAsText() {
  const visit = (node: Node) => {
    node.children = node.children?.map((child) => {
      if (child.type !== "html") return child;
      const text = { type: "text", value: child.value ?? "" };
      return FLOW_PARENTS.has(node.type) ? { type: "paragraph", children: [text] } : text;
    });
    node.children?.forEach(visit);
  };
  return (tree: Node) => visit(tree);
}

export const isWebAddress = (href: string | undefined): href is string =>
  typeof href === "string" && /^https?:\/\//i.test(href);

const components: Components = {
  a: ({ href, children }) => (
    <a
      href={isWebAddress(href) ? href : undefined}
      rel="noopener noreferrer"
      onClick={(event) => {
        event.preventDefault();
        if (isWebAddress(href)) void openExternal(href);
      }}
    >
      {children}
    </a>
  ),
  // A picture in an answer would be fetched from anywhere: its description stands in.
  img: ({ alt }) => <span className="chat-md__image">{alt ? `[${alt}]` : "[image]"}</span>,
  table: ({ children }) => (
    <div className="chat-md__table">
      <table>{children}</table>
    </div>
  ),
};

const plugins = [remarkGfm, remarkHtmlAsText];

// Definitions are shared by the whole text, and these raw HTML blocks may run over blank lines.
const WHOLE_ONLY = [/\[[^\]\n]*\]:/, /^ {0,3}<(?:script|pre|style|textarea|!|\?)/im];
const BLANK = /^[ \t\r]*$/;
const BLANK_TEXT = /^[ \t\r\n]*$/;
// After a blank line, a line in the first column that opens no list item ends every open block.
const STANDS_ALONE = /^(?![-+*](?:[ \t\r]|$)|\d{1,9}[.)](?:[ \t\r]|$))\S/;
const FENCE = /^ {0,3}(`{3,}(?=[^`]*$)|~{3,})/;

/**
 * The text cut before each line that starts a block no earlier block can
 * reach into, so that every piece, parsed alone, gives what it gives within
 * the whole. Pieces already read are kept as they are while text is added.
 */
export function markdownBlocks(text: string): string[] {
  if (WHOLE_ONLY.some((re) => re.test(text))) return [text];
  const lines = text.split("\n");
  const blocks: string[] = [];
  let from = 0;
  let fence: string | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (fence !== null) {
      const close = FENCE.exec(line);
      if (
        close &&
        close[1][0] === fence[0] &&
        close[1].length >= fence.length &&
        BLANK.test(line.slice(close[0].length))
      )
        fence = null;
      continue;
    }
    if (i > from && BLANK.test(lines[i - 1]) && STANDS_ALONE.test(line)) {
      blocks.push(lines.slice(from, i).join("\n"));
      from = i;
    }
    fence = FENCE.exec(line)?.[1] ?? null;
  }
  blocks.push(lines.slice(from).join("\n"));
  return blocks;
}

/**
 * `markdownBlocks` for a text that grows at its end, as an answer does while it
 * arrives: each call reads again only from the start of the last two pieces.
 * A cut before a whole line stays where it is whatever follows; only the cut
 * before the last, perhaps unfinished line may go. Any other text is read whole.
 */
export function growingBlocks(): (text: string) => string[] {
  let seen = "";
  let kept: string[] = [];
  let from = 0;
  let whole = false;
  return (text) => {
    if (!text.startsWith(seen)) {
      kept = [];
      from = 0;
      whole = false;
    }
    seen = text;
    if (whole) return [text];
    // Lines before `from` were looked at whole by an earlier call.
    const rest = text.slice(from);
    if (WHOLE_ONLY.some((re) => re.test(rest))) {
      whole = true;
      return [text];
    }
    const pieces = markdownBlocks(rest);
    for (const piece of pieces.splice(0, Math.max(0, pieces.length - 2))) {
      kept.push(piece);
      // Pieces are cut at line starts; the line break between two is in neither.
      from += piece.length + 1;
    }
    return [...kept, ...pieces];
  };
}

// Rendered pieces by their text: a finished answer reuses what was rendered while it arrived,
// and a conversation opened again needs no second parse.
const CACHE_LIMIT = 600;
const rendered = new Map<string, ReactNode>();

function render(block: string, keep: boolean): ReactNode {
  const known = rendered.get(block);
  if (known !== undefined) {
    rendered.delete(block);
    rendered.set(block, known);
    return known;
  }
  const node = Markdown({ children: block, remarkPlugins: plugins, components, skipHtml: false });
  if (keep) {
    rendered.set(block, node);
    if (rendered.size > CACHE_LIMIT) rendered.delete(rendered.keys().next().value as string);
  }
  return node;
}

/**
 * A text whose first block was rendered while it arrived reuses its blocks; any
 * other is parsed in one go, which costs less than parsing its blocks one by one.
 */
function piecesOf(text: string): string[] {
  if (rendered.has(text)) return [text];
  const blocks = markdownBlocks(text).filter((block) => !BLANK_TEXT.test(block));
  return blocks.length > 1 && rendered.has(blocks[0]) ? blocks : [text];
}

/**
 * `live` marks text still growing: it is rendered afresh each time and not kept.
 * The pieces stand side by side as the whole text's blocks do, line breaks between.
 */
export function SafeMarkdown({
  text,
  after,
  live = false,
}: {
  text: string;
  after?: ReactNode;
  live?: boolean;
}) {
  const blocks = live ? [text] : piecesOf(text);
  return (
    <div className="chat-md">
      {blocks.map((block, i) => (
        <Fragment key={i}>
          {i > 0 && "\n"}
          {render(block, !live)}
        </Fragment>
      ))}
      {after}
    </div>
  );
}
