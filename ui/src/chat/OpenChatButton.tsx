// What stands in for the chat panel while it is closed.
import { useLayoutStore } from "../shell/layoutStore";

export function OpenChatButton() {
  return (
    <button
      type="button"
      className="chat-open"
      title="Open AI Chat"
      aria-label="Open AI Chat"
      onClick={() => useLayoutStore.getState().openChatPanel()}
    >
      <svg
        width="20"
        height="20"
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.6"
        aria-hidden="true"
      >
        <path d="M4 5h16v11H9l-5 4z" />
      </svg>
    </button>
  );
}
