// A sent message as the writer wrote it: quoted passages, mention chips, line
// breaks. Copying part of it gives the bracketed mention form back.
import type { ClipboardEvent } from "react";
import { userMessageSegments } from "./composerText";

const TYPE_LABEL = (type: string) => type.charAt(0).toUpperCase() + type.slice(1);

function onCopy(event: ClipboardEvent<HTMLDivElement>) {
  const selection = window.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return;
  const fragment = selection.getRangeAt(0).cloneContents();
  const holder = document.createElement("div");
  holder.append(fragment);
  for (const chip of Array.from(holder.querySelectorAll<HTMLElement>("[data-mention-type]")))
    chip.replaceWith(`@[${TYPE_LABEL(chip.dataset.mentionType ?? "")}:${chip.dataset.mentionName ?? ""}]`);
  event.clipboardData.setData("text/plain", holder.textContent ?? "");
  event.preventDefault();
}

export function UserMessageBody({ content }: { content: string }) {
  return (
    <div className="chat-user-text" onCopy={onCopy}>
      {userMessageSegments(content).map((s, i) => {
        if (s.kind === "selection")
          return (
            <blockquote key={i} className="chat-quote">
              {s.place && <span className="chat-quote__place">{s.place}</span>}
              <span className="chat-quote__text">“{s.text}”</span>
            </blockquote>
          );
        if (s.kind === "mention")
          return (
            <span key={i} className="chat-mention" data-mention-type={s.type} data-mention-name={s.name}>
              @{s.name}
            </span>
          );
        return <span key={i}>{s.text}</span>;
      })}
    </div>
  );
}
