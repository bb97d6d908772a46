// The failure of the last turn, in words a writer can act on, with Retry.
import { humanizeAiError } from "../shell/humanizeAiError";
import { useChatStore } from "./chatStore";

export const CREDITS_MARK = "test credits have been used up";

export function ErrorBanner() {
  const error = useChatStore((s) => s.error);
  const canRetry = useChatStore((s) => s.lastFailedSend !== null);
  if (error === null) return null;
  const { clearError, retryLastMessage } = useChatStore.getState();
  if (error.includes(CREDITS_MARK))
    return (
      <div className="chat-notice chat-notice--info" role="alert">
        <span aria-hidden="true">ⓘ</span>
        <div>
          <strong>Your test credits have been used up!</strong>
          <p>
            If you enjoyed using Tolvan (or if you didn't), please consider leaving feedback to help us
            improve.
          </p>
          <p>You can also set up your own API keys in Settings to keep using the AI features.</p>
        </div>
        <button
          aria-label="Dismiss"
          type="button"
          className="icon-button"
          title="Dismiss"
          onClick={clearError}
        >
          ✕
        </button>
      </div>
    );
  return (
    <div className="chat-error" role="alert">
      <span className="chat-error__text">{humanizeAiError(error)}</span>
      {canRetry && (
        <button type="button" className="button button--small" onClick={retryLastMessage}>
          <span aria-hidden="true">↻</span> Retry
        </button>
      )}
      <button type="button" className="button button--small" onClick={clearError}>
        Dismiss
      </button>
    </div>
  );
}
