// The conversation and the answer being received. Long conversations render
// only the messages in view; the list follows new text unless the writer
// scrolled up to read.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useLayoutEffect, useRef } from "react";
import { useChatStore } from "./chatStore";
import { MessageView } from "./MessageView";
import { StreamingMessage } from "./StreamingMessage";
import type { ChatMessageRecord, PendingSelection } from "./types";

/** From this many messages on, only those near the view are in the page. */
export const VIRTUAL_FROM = 60;
const SCROLLED_UP_PX = 40;
const FOLLOW_PX = 150;
const SETTLE_FRAMES = 8;
const ESTIMATE = 120;
const PANEL_HEIGHT = 800;

function selectionsFor(
  messages: ChatMessageRecord[],
  index: number,
  map: Record<string, PendingSelection[]>,
): PendingSelection[] | undefined {
  for (let i = index - 1; i >= 0; i--) if (messages[i].role === "user") return map[messages[i].id];
  return undefined;
}

export function MessageList({ after }: { after?: React.ReactNode }) {
  const messages = useChatStore((s) => s.messages);
  const streaming = useChatStore((s) => s.streaming);
  const generating = useChatStore((s) => s.isGenerating);
  const groupId = useChatStore((s) => s.activeGroupId);
  const selections = useChatStore((s) => s.sentSelectionsMap);
  const scroller = useRef<HTMLDivElement>(null);
  const scrolledUp = useRef(false);
  const virtual = messages.length >= VIRTUAL_FROM;

  const virtualizer = useVirtualizer({
    count: messages.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATE,
    overscan: 6,
    // Until the list is measured, assume a panel of ordinary height so the end shows at once,
    // rendering the last messages first rather than the first ones and then scrolling.
    initialRect: { width: 360, height: PANEL_HEIGHT },
    initialOffset: () => Math.max(0, messages.length * ESTIMATE - PANEL_HEIGHT),
    enabled: virtual,
  });

  const distance = () => {
    const el = scroller.current;
    return el ? el.scrollHeight - el.scrollTop - el.clientHeight : 0;
  };
  const settling = useRef(0);
  const toEnd = () => {
    const el = scroller.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    if (!virtual) return;
    // Rows measured after the jump change the height it aimed at: follow for a few frames,
    // unless the writer takes the scroll meanwhile.
    settling.current = SETTLE_FRAMES;
    const again = () => {
      if (settling.current-- <= 0) return;
      el.scrollTop = el.scrollHeight;
      scrolledUp.current = false;
      requestAnimationFrame(again);
    };
    requestAnimationFrame(again);
  };
  const userScrolls = () => {
    settling.current = 0;
  };

  // Opening a conversation shows its end.
  useLayoutEffect(() => {
    scrolledUp.current = false;
    toEnd();
  }, [groupId]);

  const last = messages[messages.length - 1];
  useLayoutEffect(() => {
    if (last?.role === "user") scrolledUp.current = false;
    if (!scrolledUp.current) toEnd();
  }, [messages.length, generating]);

  useEffect(() => {
    if (streaming && !scrolledUp.current && distance() < FOLLOW_PX) toEnd();
  }, [streaming?.content, streaming?.toolActivities.length, streaming?.toolProposals.length]);

  const onScroll = () => {
    scrolledUp.current = distance() > SCROLLED_UP_PX;
  };

  return (
    <div
      className="chat-messages"
      ref={scroller}
      onScroll={onScroll}
      onWheel={userScrolls}
      onTouchStart={userScrolls}
      onPointerDown={userScrolls}
      onKeyDown={userScrolls}
    >
      {virtual ? (
        <div className="chat-messages__virtual" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={messages[item.index].id}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="chat-messages__row"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <MessageView
                message={messages[item.index]}
                generating={generating}
                selectionsBefore={selectionsFor(messages, item.index, selections)}
              />
            </div>
          ))}
        </div>
      ) : (
        messages.map((m, i) => (
          <MessageView
            key={m.id}
            message={m}
            generating={generating}
            selectionsBefore={selectionsFor(messages, i, selections)}
          />
        ))
      )}
      {streaming && <StreamingMessage answer={streaming} />}
      {after}
    </div>
  );
}
