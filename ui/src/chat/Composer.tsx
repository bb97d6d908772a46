// The input at the bottom of the panel: one editable field with mention chips,
// suggestions from the story bible, quoted editor passages above it, drafts.
import { useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { useNavigationStore } from "../shell/navigationStore";
import { mentionCommands } from "./chatCommands";
import { useChatStore } from "./chatStore";
import {
  MENTION_QUERY,
  buildMessage,
  copiedText,
  createChip,
  fieldIsEmpty,
  fieldMessage,
  placeOf,
  splitMentionTokens,
} from "./composerText";
import { ContextIndicator } from "./ContextIndicator";
import { cut } from "./proposals";
import { groupSuggestions, shownOrder } from "./suggestions";
import type { CanonEntitySuggestion } from "./types";

export const SUGGEST_DELAY_MS = 100;
export const DRAFT_DELAY_MS = 300;
export const OUTLINE_NOTICE = "Accept or dismiss the outline preview to continue chatting";

type Anchor = { node: Text; offset: number };

function placeCaret(at: Node, offset?: number) {
  const selection = window.getSelection();
  if (!selection) return;
  const range = document.createRange();
  if (offset === undefined) range.setStartAfter(at);
  else range.setStart(at, offset);
  range.collapse(true);
  selection.removeAllRanges();
  selection.addRange(range);
}

function caretAtEnd(root: HTMLElement) {
  const selection = window.getSelection();
  if (!selection) return;
  const range = document.createRange();
  range.selectNodeContents(root);
  range.collapse(false);
  selection.removeAllRanges();
  selection.addRange(range);
}

/** The caret's range when it lies inside the field, else a range at its end. */
function rangeIn(root: HTMLElement): Range {
  const selection = window.getSelection();
  if (selection && selection.rangeCount > 0 && root.contains(selection.getRangeAt(0).commonAncestorContainer))
    return selection.getRangeAt(0);
  const range = document.createRange();
  range.selectNodeContents(root);
  range.collapse(false);
  return range;
}

export function Composer({
  projectId,
  disabled,
  reason,
  onSend,
}: {
  projectId: string;
  disabled: boolean;
  reason?: "outline_preview";
  onSend: (text: string, mentions: string[] | undefined) => void;
}) {
  const field = useRef<HTMLDivElement>(null);
  const anchor = useRef<Anchor | null>(null);
  const suggestTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const draftTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [suggestions, setSuggestions] = useState<CanonEntitySuggestion[]>([]);
  const [open, setOpen] = useState(false);
  const [selected, setSelected] = useState(0);
  const [empty, setEmpty] = useState(true);
  const selections = useChatStore((s) => s.pendingSelections);
  const groupId = useChatStore((s) => s.activeGroupId);
  const prefill = useChatStore((s) => s.prefillPrompt);
  const shown = shownOrder(suggestions);

  const recompute = () => {
    const root = field.current;
    if (!root) return;
    const isEmpty = fieldIsEmpty(root);
    if (isEmpty && root.querySelector("br") === null) root.append(document.createElement("br"));
    setEmpty(isEmpty);
  };
  const closeList = () => {
    clearTimeout(suggestTimer.current);
    setOpen(false);
    setSuggestions([]);
    anchor.current = null;
  };
  const setText = (text: string) => {
    const root = field.current;
    if (!root) return;
    root.textContent = text;
    recompute();
    // A caret placed in the field would take the focus from wherever the writer is.
    if (document.activeElement === root) caretAtEnd(root);
  };

  useEffect(() => () => clearTimeout(suggestTimer.current), []);
  useEffect(() => {
    const active = document.activeElement;
    // Never pulled away from the manuscript or another field the writer is typing in.
    const elsewhere = active && active !== document.body && !active.closest(".chat");
    // The tour opens the chat to point at it; its arrow keys must still reach the tour.
    const touring = useNavigationStore.getState().walkthroughRunning;
    if (!disabled && !elsewhere && !touring) field.current?.focus();
  }, [disabled]);

  // Each conversation keeps its own unsent text.
  useEffect(() => {
    closeList();
    setText(groupId ? useChatStore.getState().getDraft(groupId) : "");
  }, [groupId]);

  useEffect(() => {
    if (prefill === null) return;
    field.current?.focus();
    setText(prefill);
    useChatStore.getState().setPrefillPrompt(null);
  }, [prefill]);

  const insertSuggestion = (entry: CanonEntitySuggestion) => {
    const root = field.current;
    const at = anchor.current;
    if (!root || !at) return;
    const range = rangeIn(root);
    range.setStart(at.node, Math.min(at.offset, at.node.length));
    range.deleteContents();
    const chip = createChip(document, entry.entity_type, entry.name);
    const space = document.createTextNode(" ");
    range.insertNode(space);
    range.insertNode(chip);
    placeCaret(space, 1);
    closeList();
    recompute();
    root.focus();
  };

  const askSuggestions = (query: string) => {
    clearTimeout(suggestTimer.current);
    suggestTimer.current = setTimeout(() => {
      mentionCommands.suggest(projectId, query.trimEnd()).then(
        (list) => {
          if (anchor.current === null) return;
          setSuggestions(list);
          setSelected(0);
          setOpen(list.length > 0);
        },
        () => {
          setSuggestions([]);
          setOpen(false);
        },
      );
    }, SUGGEST_DELAY_MS);
  };

  const onInput = () => {
    recompute();
    clearTimeout(draftTimer.current);
    // The draft belongs to the conversation it was typed in, even when another opens meanwhile.
    const typedIn = useChatStore.getState().activeGroupId;
    const text = field.current?.textContent ?? "";
    draftTimer.current = setTimeout(() => {
      if (typedIn) useChatStore.getState().setDraft(typedIn, text);
    }, DRAFT_DELAY_MS);
    const selection = window.getSelection();
    const node = selection?.anchorNode;
    if (!selection?.isCollapsed || !node || node.nodeType !== 3 || !field.current?.contains(node)) {
      closeList();
      return;
    }
    const before = (node.nodeValue ?? "").slice(0, selection.anchorOffset);
    const match = MENTION_QUERY.exec(before);
    if (!match) {
      closeList();
      return;
    }
    anchor.current = { node: node as Text, offset: selection.anchorOffset - match[1].length - 1 };
    askSuggestions(match[1]);
  };

  const send = () => {
    const root = field.current;
    if (disabled || !root) return;
    const { text, mentions } = fieldMessage(root);
    const pending = useChatStore.getState().pendingSelections;
    if (text === "" && pending.length === 0) return;
    onSend(buildMessage(pending, text), mentions.length > 0 ? mentions : undefined);
    root.textContent = "";
    closeList();
    recompute();
    clearTimeout(draftTimer.current);
    const chat = useChatStore.getState();
    chat.clearSelections();
    if (chat.activeGroupId) chat.setDraft(chat.activeGroupId, "");
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (open && shown.length > 0) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        setSelected((selected + step + shown.length) % shown.length);
        return;
      }
      if (event.key === "Tab" || event.key === "Enter") {
        event.preventDefault();
        insertSuggestion(shown[selected]);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        closeList();
        return;
      }
    }
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (!event.shiftKey) return send();
    const root = field.current;
    if (!root) return;
    const range = rangeIn(root);
    range.deleteContents();
    const br = document.createElement("br");
    range.insertNode(br);
    // A line break at the very end needs a second one to show the new line.
    if (br.nextSibling === null) root.append(document.createElement("br"));
    placeCaret(br);
    recompute();
  };

  const insertPieces = (text: string) => {
    const root = field.current;
    if (!root) return;
    const range = rangeIn(root);
    range.deleteContents();
    let last: Node | null = null;
    for (const piece of splitMentionTokens(text)) {
      const node =
        piece.kind === "text"
          ? document.createTextNode(piece.text)
          : createChip(document, piece.type, piece.name);
      range.insertNode(node);
      range.setStartAfter(node);
      range.collapse(true);
      last = node;
    }
    if (last) placeCaret(last);
    recompute();
  };

  const onPaste = (event: ClipboardEvent<HTMLDivElement>) => {
    event.preventDefault();
    const text = event.clipboardData.getData("text/plain");
    if (text === "") return;
    const name = text.replace(/^@/, "").trim();
    if (anchor.current && name !== "" && !name.includes("\n")) {
      void mentionCommands
        .suggest(projectId, name)
        .then((list) => list.find((s) => s.name.toLowerCase() === name.toLowerCase()))
        .catch(() => undefined)
        .then((entry) => (entry ? insertSuggestion(entry) : insertPieces(text)));
      return;
    }
    insertPieces(text);
  };

  const onCopy = (event: ClipboardEvent<HTMLDivElement>, cutOut: boolean) => {
    const selection = window.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    event.clipboardData.setData("text/plain", copiedText(range.cloneContents()));
    event.preventDefault();
    if (cutOut) {
      range.deleteContents();
      recompute();
    }
  };

  return (
    <div className="chat-composer">
      {reason === "outline_preview" && (
        <p className="chat-composer__notice">
          <span aria-hidden="true">▥</span> {OUTLINE_NOTICE}
        </p>
      )}
      {selections.length > 0 && (
        <div className="chat-composer__selections">
          {selections.map((s) => (
            <span key={s.id} className="chat-selection">
              <span className="chat-selection__text">“{cut(s.text, 80)}”</span>
              {placeOf(s) && <span className="chat-selection__place">{placeOf(s)}</span>}
              <button
                aria-label="Remove selection"
                type="button"
                className="icon-button"
                title="Remove selection"
                onClick={() => useChatStore.getState().removeSelection(s.id)}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      {open && shown.length > 0 && (
        <div className="chat-suggestions" role="listbox">
          {groupSuggestions(suggestions).map((g) => (
            <div key={g.type} className="chat-suggestions__group">
              <div className="chat-suggestions__heading">{g.heading}</div>
              {g.entries.map(({ entry, index }) => (
                <div
                  key={`${entry.entity_type}:${entry.id}`}
                  role="option"
                  aria-selected={index === selected}
                  className={"chat-suggestion" + (index === selected ? " is-selected" : "")}
                  onMouseEnter={() => setSelected(index)}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    insertSuggestion(entry);
                  }}
                >
                  <span className="chat-suggestion__avatar">{entry.name.charAt(0)}</span>
                  <span className="chat-suggestion__name">{entry.name}</span>
                  {entry.subtitle && <span className="chat-suggestion__subtitle">{entry.subtitle}</span>}
                </div>
              ))}
            </div>
          ))}
        </div>
      )}
      <div className="chat-composer__row">
        <div
          ref={field}
          className={"chat-composer__field" + (empty ? " is-empty" : "")}
          contentEditable={!disabled}
          suppressContentEditableWarning
          role="textbox"
          aria-multiline="true"
          aria-label="Message"
          data-region-start=""
          spellCheck
          data-placeholder="Ask about your manuscript..."
          onInput={onInput}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onCopy={(e) => onCopy(e, false)}
          onCut={(e) => onCopy(e, true)}
          onFocus={() => {
            if (field.current && fieldIsEmpty(field.current) && field.current.childNodes.length === 0)
              recompute();
          }}
          onClick={(e) => {
            const target = e.target as HTMLElement;
            if (target.classList.contains("chat-chip__remove")) {
              target.closest(".chat-chip")?.remove();
              recompute();
            }
          }}
        />
        <button
          aria-label="Send message"
          type="button"
          className="chat-composer__send"
          title="Send message"
          disabled={disabled || empty}
          onClick={send}
        >
          ↑
        </button>
      </div>
      <div className="chat-composer__footer">
        <ContextIndicator />
        <span className="chat-composer__hint">Enter to send · Shift+Enter for newline · @ to mention</span>
      </div>
    </div>
  );
}
