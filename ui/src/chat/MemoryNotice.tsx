// A short notice that the assistant stored a project memory.
import { useChatStore } from "./chatStore";

export function MemoryNotice() {
  const notice = useChatStore((s) => s.memoryNotification);
  if (!notice) return null;
  return (
    <div className="chat-memory" role="status">
      <span aria-hidden="true">⚡</span>
      <span>{notice.category === "limit_reached" ? notice.content : "Memory saved."}</span>
      <button
        type="button"
        className="link-button"
        onClick={() => {
          useChatStore.getState().clearMemoryNotification();
          window.location.hash = "#settings/memory";
        }}
      >
        See memories
      </button>
    </div>
  );
}
