// Line icons of the chat panel, drawn with the current text colour: emoji
// glyphs are missing from many system fonts.
import type { ReactElement } from "react";
import { LineIcon } from "../shell/Icon";

const PATHS: Record<string, ReactElement> = {
  thumbUp: <path d="M7 11v9H4v-9zM7 11l4-8a2 2 0 0 1 2 2v4h5.5a2 2 0 0 1 2 2.3l-1.2 7A2 2 0 0 1 17.3 20H7" />,
  thumbDown: (
    <path d="M17 13V4h3v9zM17 13l-4 8a2 2 0 0 1-2-2v-4H5.5a2 2 0 0 1-2-2.3l1.2-7A2 2 0 0 1 6.7 4H17" />
  ),
  copy: <path d="M9 9h11v11H9zM5 15H4V4h11v1" />,
  flag: <path d="M5 21V4M5 4h12l-2 4 2 4H5" />,
  list: <path d="M4 6h16M4 12h16M4 18h16" />,
};

export type ChatIconName = keyof typeof PATHS;

export function ChatIcon({ name, size = 16 }: { name: ChatIconName; size?: number }) {
  return (
    <LineIcon className="chat-icon" size={size} strokeWidth={1.7}>
      {PATHS[name]}
    </LineIcon>
  );
}
