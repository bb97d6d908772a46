// Said whenever the writer has the chat open while retrieval is off: the chat
// then answers without passages from the manuscript because the built-in
// embedding model is missing. It goes as soon as retrieval works; closing the
// chat does not spend it, only the writer's own Dismiss does, for the session.
import { useState } from "react";
import { useNavigationStore } from "../shell/navigationStore";
import { useSettingsStore } from "../settings/settingsStore";

let dismissedThisSession = false;

export function RetrievalNotice() {
  const off = useSettingsStore(
    (s) => s.settings.embedding_provider === "built_in" && s.builtinModel?.available === false,
  );
  // The tour opens the chat behind its own popover, where nobody reads the notice.
  const touring = useNavigationStore((s) => s.walkthroughRunning);
  const [dismissed, setDismissed] = useState(dismissedThisSession);
  if (!off || touring || dismissed) return null;
  return (
    <div className="chat-notice chat-notice--info" role="status">
      <span className="chat-error__text">
        Retrieval is off: the built-in embedding model's files are missing, so answers cannot quote your
        manuscript. Settings › AI › Advanced Settings says where the files go.
      </span>
      <button
        type="button"
        className="icon-button"
        aria-label="Dismiss"
        onClick={() => {
          dismissedThisSession = true;
          setDismissed(true);
        }}
      >
        ✕
      </button>
    </div>
  );
}
