// The chat's edge toward the page: dragged with the mouse, or focused and
// moved with the arrow keys, it sets the chat's width beside the page or its
// drawer's share of the window's height.
import type { KeyboardEvent, PointerEvent as ReactPointerEvent } from "react";
import {
  CHAT_WIDTH_MAX,
  CHAT_WIDTH_MIN,
  DRAWER_SHARE_MAX,
  DRAWER_SHARE_MIN,
  useLayoutStore,
} from "../shell/layoutStore";
import type { ChatPlacement } from "../shell/panelLayout";

/** One arrow key's move: a few lines of the drawer, a word's width of the side panel. */
const SHARE_STEP = 0.05;
const WIDTH_STEP = 20;

/** Follows the pointer until the button is released. */
function drag(move: (e: PointerEvent) => void): void {
  const up = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
}

/**
 * The new size for a key on the handle, or null for a key it leaves alone.
 * Beside the page the handle is the chat's left edge: Left widens it; as a
 * drawer it is its top edge: Up makes it taller.
 */
export function resizeByKey(
  key: string,
  placement: ChatPlacement,
  size: number,
): { share: number } | { width: number } | null {
  if (placement.mode === "drawer") {
    const share = {
      ArrowUp: size + SHARE_STEP,
      ArrowDown: size - SHARE_STEP,
      Home: DRAWER_SHARE_MIN,
      End: DRAWER_SHARE_MAX,
    }[key];
    return share === undefined ? null : { share };
  }
  const width = {
    ArrowLeft: size + WIDTH_STEP,
    ArrowRight: size - WIDTH_STEP,
    Home: CHAT_WIDTH_MIN,
    End: CHAT_WIDTH_MAX,
  }[key];
  return width === undefined ? null : { width };
}

export function ChatResizeHandle({ placement }: { placement: ChatPlacement }) {
  const share = useLayoutStore((s) => s.chatDrawerShare);
  const drawer = placement.mode === "drawer";
  const layout = useLayoutStore.getState;

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const area = event.currentTarget.closest<HTMLElement>(".chat-panel")?.parentElement;
    if (drawer && area) {
      const box = area.getBoundingClientRect();
      drag((e) => layout().setChatDrawerShare((box.bottom - e.clientY) / box.height));
      return;
    }
    const startX = event.clientX;
    // From the width shown, which a narrow window may hold below the writer's.
    const startWidth = placement.mode === "side" ? placement.width : layout().chatPanelWidth;
    drag((e) => layout().setChatPanelWidth(startWidth + (startX - e.clientX)));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = resizeByKey(event.key, placement, placement.mode === "side" ? placement.width : share);
    if (!next) return;
    event.preventDefault();
    if ("share" in next) layout().setChatDrawerShare(next.share);
    else layout().setChatPanelWidth(next.width);
  };

  const [now, min, max] = drawer
    ? [Math.round(share * 100), DRAWER_SHARE_MIN * 100, DRAWER_SHARE_MAX * 100]
    : [Math.round(placement.width), CHAT_WIDTH_MIN, CHAT_WIDTH_MAX];
  return (
    <div
      className="chat__resize"
      role="separator"
      tabIndex={0}
      aria-label="Resize chat"
      aria-orientation={drawer ? "horizontal" : "vertical"}
      aria-valuenow={now}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuetext={drawer ? `${now}% of the window's height` : `${now} pixels wide`}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
    />
  );
}
