// Model text as Markdown with GitHub tables. Raw HTML in it is shown as the
// text it is, never parsed; links open outside only for web addresses.
import type { ReactNode } from "react";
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

export function SafeMarkdown({ text, after }: { text: string; after?: ReactNode }) {
  return (
    <div className="chat-md">
      <Markdown remarkPlugins={plugins} components={components} skipHtml={false}>
        {text}
      </Markdown>
      {after}
    </div>
  );
}
