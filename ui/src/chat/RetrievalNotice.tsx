// Said once a session, when the writer opens the chat while retrieval is off:
// the chat then answers without passages from the manuscript because the
// built-in embedding model is missing. It goes as soon as retrieval works.
import { useEffect, useState } from "react";
import { useNavigationStore } from "../shell/navigationStore";
import { useSettingsStore } from "../settings/settingsStore";

let toldThisSession = false;

export function RetrievalNotice() {
  const off = useSettingsStore(
    (s) => s.settings.embedding_provider === "built_in" && s.builtinModel?.available === false,
  );
  // The tour opens the chat behind its own popover, where nobody reads the notice.
  const touring = useNavigationStore((s) => s.walkthroughRunning);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (off && !touring && !toldThisSession) {
      toldThisSession = true;
      setShown(true);
    }
  }, [off, touring]);
  if (!shown || !off) return null;
  return (
    <div className="chat-notice chat-notice--info" role="status">
      <span className="chat-error__text">
        Retrieval is off: the built-in embedding model's files are missing, so answers cannot quote your
        manuscript. Settings › AI › Advanced Settings says where the files go.
      </span>
      <button type="button" className="icon-button" aria-label="Dismiss" onClick={() => setShown(false)}>
        ✕
      </button>
    </div>
  );
}
