// The project's conversations, most recently used first.
import { useChatStore } from "./chatStore";

export function ConversationList({ projectId, onClose }: { projectId: string; onClose: () => void }) {
  const groups = useChatStore((s) => s.groups);
  const active = useChatStore((s) => s.activeGroupId);
  const chat = useChatStore.getState;
  return (
    <nav className="chat-groups" aria-label="Conversations">
      <div className="chat-groups__head">
        <h3>Conversations</h3>
        <button
          aria-label="New conversation"
          type="button"
          className="icon-button"
          title="New conversation"
          onClick={() => void chat().newGroup(projectId).then(onClose)}
        >
          +
        </button>
      </div>
      {groups.length === 0 ? (
        <p className="chat-groups__empty">No conversations yet</p>
      ) : (
        <ul>
          {groups.map((g) => (
            <li key={g.id} className={"chat-groups__row" + (g.id === active ? " is-active" : "")}>
              <button
                type="button"
                className="chat-groups__name"
                aria-current={g.id === active}
                onClick={() => {
                  void chat().selectGroup(projectId, g.id);
                  onClose();
                }}
              >
                {g.name}
              </button>
              <button
                aria-label="Delete conversation"
                type="button"
                className="icon-button"
                title="Delete"
                onClick={() => void chat().removeGroup(projectId, g.id)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </nav>
  );
}
