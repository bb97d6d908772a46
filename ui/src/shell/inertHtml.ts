// Scene and AI HTML parsed where it can do nothing: a document without a
// browsing context runs no script, fires no event handler and loads nothing.
// Elements of the page itself never receive such HTML.

let inert: Document | null = null;

/** The one inert document that parsed fragments live in. */
export function inertDocument(): Document {
  inert ??= document.implementation.createHTMLDocument("");
  return inert;
}

/** A detached element of the inert document holding the parsed fragment. */
export function parseInert(html: string): HTMLElement {
  const root = inertDocument().createElement("div");
  root.innerHTML = html;
  return root;
}
