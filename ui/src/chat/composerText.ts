// The composer's field as message text: mention chips become @[Type:Name]
// tokens, line breaks and blocks become "\n"; and the way back for pastes.
import type { PendingSelection } from "./types";

export const CHIP_CLASS = "chat-chip";
/** An "@" at the start or after white space, then a word: the query being typed. */
export const MENTION_QUERY = /(?:^|[\s])@([\w][\w\s'’]*)$/;
const PASTE_TOKEN = /@\[(Character|Location|Item|Event):([^\]]+)\]/gi;

export type Piece = { kind: "text"; text: string } | { kind: "mention"; type: string; name: string };

const capitalised = (type: string) => type.charAt(0).toUpperCase() + type.slice(1);

export const isChip = (node: Node): node is HTMLElement =>
  node.nodeType === 1 && (node as HTMLElement).classList.contains(CHIP_CLASS);

export function chipOf(node: HTMLElement): { type: string; name: string } {
  return { type: node.dataset.entityType ?? "", name: node.dataset.entityName ?? "" };
}

function walk(node: Node, out: string[], onChip: (chip: { type: string; name: string }) => string): void {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === 3) out.push(child.nodeValue ?? "");
    else if (isChip(child)) out.push(onChip(chipOf(child)));
    else if (child.nodeType === 1) {
      const tag = (child as Element).tagName;
      if (tag === "BR") out.push("\n");
      else {
        if (tag === "DIV" || tag === "P") out.push("\n");
        walk(child, out, onChip);
      }
    }
  }
}

/** What a send takes from the field: the trimmed text and each mentioned name once. */
export function fieldMessage(root: Node): { text: string; mentions: string[] } {
  const mentions: string[] = [];
  const out: string[] = [];
  walk(root, out, ({ type, name }) => {
    if (name !== "" && !mentions.includes(name)) mentions.push(name);
    return `@[${type ? capitalised(type) : "Entity"}:${name}]`;
  });
  return { text: out.join("").trim(), mentions };
}

/** The clipboard text of a copied part of the field, untrimmed. */
export function copiedText(fragment: Node): string {
  const out: string[] = [];
  walk(fragment, out, ({ type, name }) => `@[${type ? capitalised(type) : ""}:${name}]`);
  return out.join("");
}

/** Pasted text split at mention tokens; the type is kept in lower case. */
export function splitMentionTokens(text: string): Piece[] {
  const pieces: Piece[] = [];
  let at = 0;
  for (const match of text.matchAll(PASTE_TOKEN)) {
    if (match.index > at) pieces.push({ kind: "text", text: text.slice(at, match.index) });
    pieces.push({ kind: "mention", type: match[1].toLowerCase(), name: match[2] });
    at = match.index + match[0].length;
  }
  if (at < text.length) pieces.push({ kind: "text", text: text.slice(at) });
  return pieces;
}

export function placeOf(s: Pick<PendingSelection, "chapterName" | "sceneName">): string {
  return [s.chapterName, s.sceneName].filter((p) => p).join(", ");
}

/** The message a send hands on: each quoted selection as a marked block, then the typed text. */
export function buildMessage(selections: PendingSelection[], text: string): string {
  const blocks = selections.map((s) => {
    const place = placeOf(s);
    return `[SELECTED TEXT${place ? ` from ${place}` : ""}]\n${s.text}\n[END SELECTED TEXT]\n\n`;
  });
  return (blocks.join("") + text).trim();
}

/** A mention chip: "@" and the name, not editable inside, with a remove button. */
export function createChip(doc: Document, type: string, name: string): HTMLElement {
  const chip = doc.createElement("span");
  chip.className = CHIP_CLASS;
  chip.contentEditable = "false";
  chip.dataset.entityType = type;
  chip.dataset.entityName = name;
  chip.append(doc.createTextNode(`@${name}`));
  const remove = doc.createElement("button");
  remove.type = "button";
  remove.className = "chat-chip__remove";
  remove.tabIndex = -1;
  remove.textContent = "×";
  chip.append(remove);
  return chip;
}

/** A field holds something when it has text other than white space, or a chip. */
export function fieldIsEmpty(root: HTMLElement): boolean {
  return (root.textContent ?? "").trim() === "" && root.querySelector(`.${CHIP_CLASS}`) === null;
}

// A user message as shown: quoted selections, mention chips and plain text.
export type UserSegment =
  | { kind: "text"; text: string }
  | { kind: "mention"; type: string; name: string }
  | { kind: "selection"; place: string; text: string };

const SELECTION_BLOCK = /\[SELECTED TEXT(?: from ([^\]\n]*))?\]\n([\s\S]*?)\n\[END SELECTED TEXT\]\n{0,2}/g;
const SHOWN_TOKEN = /@\[(Character|Location|Item|Event|World_entry):([^\]]+)\]/gi;

export function userMessageSegments(content: string): UserSegment[] {
  const segments: UserSegment[] = [];
  const pushText = (text: string) => {
    let at = 0;
    for (const m of text.matchAll(SHOWN_TOKEN)) {
      if (m.index > at) segments.push({ kind: "text", text: text.slice(at, m.index) });
      segments.push({ kind: "mention", type: m[1].toLowerCase(), name: m[2] });
      at = m.index + m[0].length;
    }
    if (at < text.length) segments.push({ kind: "text", text: text.slice(at) });
  };
  let at = 0;
  for (const m of content.matchAll(SELECTION_BLOCK)) {
    if (m.index > at) pushText(content.slice(at, m.index));
    segments.push({ kind: "selection", place: m[1] ?? "", text: m[2] });
    at = m.index + m[0].length;
  }
  if (at < content.length) pushText(content.slice(at));
  return segments;
}
