// What an empty conversation shows: whether the assistant can be reached at all.
import { useNavigationStore } from "../shell/navigationStore";
import { useSettingsStore } from "../settings/settingsStore";

function Robot() {
  return (
    <svg className="chat-robot" width="48" height="48" viewBox="0 0 48 48" aria-hidden="true">
      <rect x="10" y="14" width="28" height="22" rx="6" fill="none" stroke="currentColor" strokeWidth="2" />
      <circle className="chat-robot__eye" cx="19" cy="25" r="2.5" fill="currentColor" />
      <circle className="chat-robot__eye" cx="29" cy="25" r="2.5" fill="currentColor" />
      <path d="M24 14V8M20 8h8" stroke="currentColor" strokeWidth="2" />
    </svg>
  );
}

export function WelcomeBlock() {
  const settings = useSettingsStore((s) => s.settings);
  const connected = useSettingsStore((s) => s.providerConnected);
  const message = useSettingsStore((s) => s.providerMessage);
  if (settings.provider_type === "none")
    return (
      <div className="chat-welcome">
        <Robot />
        <h3>AI is switched off</h3>
        <p>Connect to an AI provider to unlock chat, writing suggestions, and smart tools.</p>
        <button
          type="button"
          className="button"
          onClick={() => useNavigationStore.getState().setPage("settings")}
        >
          Go to Settings
        </button>
      </div>
    );
  if (!connected)
    return (
      <div className="chat-welcome">
        <Robot />
        <h3>AI Not Connected</h3>
        <p>{message || "Check your AI provider settings in Settings → AI."}</p>
        <button
          type="button"
          className="button"
          onClick={() => void useSettingsStore.getState().checkConnection()}
        >
          Retry Connection
        </button>
      </div>
    );
  return (
    <div className="chat-welcome">
      <Robot />
      <h3>Ask Tolvan</h3>
      <p>Ask questions about your manuscript, get writing suggestions, or brainstorm ideas.</p>
      {settings.provider_type !== "subscription" && (
        <p className="chat-welcome__model">Using {settings.generation_model}</p>
      )}
    </div>
  );
}
