// "New from AI Chat": a conversation that gathers a book concept, then a
// panel that names the proposed book and creates it as a project.
import { type KeyboardEvent, useEffect, useRef, useState } from "react";
import { SafeMarkdown } from "../chat/SafeMarkdown";
import { askDialog } from "../platform";
import { humanizeAiError } from "../shell/humanizeAiError";
import { useNavigationStore } from "../shell/navigationStore";
import { askProjectSavePath } from "../shell/projectActions";
import { Overlay } from "../shell/focus/Overlay";
import { useProjectStore } from "../store/projectStore";
import { failureText, progressTags, useBrainstormStore } from "./brainstormStore";
import "./brainstorm.css";
import { Icon } from "../shell/Icon";

const CURSOR = <span className="brainstorm__cursor" aria-hidden="true" />;

export function BrainstormView({ onClose }: { onClose: () => void }) {
  const store = useBrainstormStore();
  const [input, setInput] = useState("");
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const listEnd = useRef<HTMLDivElement>(null);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const nameField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!useBrainstormStore.getState().hasStarted) void useBrainstormStore.getState().startConversation();
  }, []);

  useEffect(() => {
    if (store.isReadyToCreate && store.readyData) {
      setPanelOpen(true);
      setName(store.readyData.suggested_title ?? "");
    }
  }, [store.isReadyToCreate, store.readyData]);

  useEffect(() => {
    if (panelOpen) nameField.current?.focus();
  }, [panelOpen]);

  useEffect(() => {
    if (!store.isStreaming && !panelOpen) textArea.current?.focus();
  }, [store.isStreaming, panelOpen]);

  useEffect(() => {
    listEnd.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [store.messages, store.streamingContent, input]);

  const send = () => {
    const text = input.trim();
    if (!text || store.isStreaming) return;
    setInput("");
    if (textArea.current) textArea.current.style.height = "";
    void store.sendMessage(text);
  };

  const onInputKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      send();
    }
  };

  const close = async () => {
    const state = useBrainstormStore.getState();
    if (state.messages.length > 0 || state.streamingContent !== "") {
      const yes = await askDialog("Discard this chat?", {
        title: "Close Chat",
        kind: "warning",
        yes: "Discard Chat",
        no: "Cancel",
        destructive: true,
      });
      if (!yes) return;
    }
    state.cancel();
    state.reset();
    onClose();
  };

  const createProject = async () => {
    const trimmed = name.trim();
    const { readyData } = useBrainstormStore.getState();
    if (!trimmed || !readyData || creating) return;
    setCreating(true);
    try {
      await useBrainstormStore.getState().createProject(trimmed);
      const path = await askProjectSavePath(trimmed);
      if (path) await useProjectStore.getState().saveProjectAs(path);
      await useProjectStore.getState().loadRecentProjects();
      useBrainstormStore.getState().reset();
      onClose();
      useNavigationStore.getState().setPage("workspace");
    } catch (failure) {
      useBrainstormStore.getState().setError(failureText(failure));
    } finally {
      setCreating(false);
    }
  };

  const tags = progressTags(store.extractedConcept, store.readyData);

  // A layer of its own: Escape asks as "×" does, and a closing gives the focus
  // back to what opened the view.
  return (
    <Overlay className="brainstorm-backdrop" onEscape={() => void close()}>
      <div className="brainstorm" role="dialog" aria-modal="true" aria-label="New from AI Chat">
        <header className="brainstorm__header">
          <span className="brainstorm__icon" aria-hidden="true">
            <Icon name="chat" size={18} />
          </span>
          <h2 className="brainstorm__title">New from AI Chat</h2>
          <button type="button" className="icon-button" aria-label="Close" onClick={() => void close()}>
            ×
          </button>
        </header>
        {tags.length > 0 && (
          <div className="brainstorm__tags">
            {tags.map((tag) => (
              <span key={tag.label} className="brainstorm__tag">
                {tag.label}
                <span className="brainstorm__tag-detail">{tag.detail ?? "✓"}</span>
              </span>
            ))}
          </div>
        )}
        <div className="brainstorm__messages">
          {store.messages.map((m, i) => (
            <div key={i} className={`brainstorm__bubble brainstorm__bubble--${m.role}`}>
              {m.role === "assistant" ? <SafeMarkdown text={m.content} /> : m.content}
            </div>
          ))}
          {store.streamingContent !== "" && (
            <div className="brainstorm__bubble brainstorm__bubble--assistant brainstorm__bubble--streaming">
              <SafeMarkdown text={store.streamingContent} after={CURSOR} />
            </div>
          )}
          {store.isStreaming && store.streamingContent === "" && (
            <div
              className="brainstorm__bubble brainstorm__bubble--assistant brainstorm__thinking"
              aria-label="Thinking"
            >
              <span className="brainstorm__dot" />
              <span className="brainstorm__dot" />
              <span className="brainstorm__dot" />
              {store.isReadyToCreate && <span> Building your story…</span>}
            </div>
          )}
          {store.error && (
            <div className="brainstorm__error" role="alert">
              <span>{humanizeAiError(store.error)}</span>
              <button type="button" className="button button--small" onClick={() => store.setError(null)}>
                Dismiss
              </button>
            </div>
          )}
          <div ref={listEnd} />
        </div>
        {panelOpen ? (
          <div className="brainstorm__create">
            {store.readyData?.summary && (
              <div className="brainstorm__summary">
                <SafeMarkdown text={store.readyData.summary} />
              </div>
            )}
            <input
              ref={nameField}
              className="input"
              aria-label="Project name"
              placeholder="Project name..."
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void createProject();
              }}
            />
            <div className="row">
              <button
                type="button"
                className="button button--primary"
                disabled={name.trim() === "" || creating}
                onClick={() => void createProject()}
              >
                {creating ? "Creating..." : "Create Project"}
              </button>
              <button
                type="button"
                className="button"
                disabled={creating}
                onClick={() => setPanelOpen(false)}
              >
                Keep Chatting
              </button>
            </div>
          </div>
        ) : (
          <div className="brainstorm__input">
            <textarea
              ref={textArea}
              rows={2}
              placeholder="Tell me about your book idea..."
              value={input}
              // Read-only rather than disabled while a reply comes: a disabled
              // field would drop the focus to the window.
              readOnly={store.isStreaming}
              aria-disabled={store.isStreaming || undefined}
              onChange={(e) => {
                setInput(e.target.value);
                e.target.style.height = "auto";
                e.target.style.height = `${Math.min(e.target.scrollHeight, 200)}px`;
              }}
              onKeyDown={onInputKey}
            />
            <button
              type="button"
              className="button button--primary"
              aria-label="Send"
              disabled={input.trim() === "" || store.isStreaming}
              onClick={send}
            >
              ↑
            </button>
          </div>
        )}
      </div>
    </Overlay>
  );
}
