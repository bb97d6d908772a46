// Said once a session: the chat answers without passages from the manuscript
// because the built-in embedding model is missing.
import { useEffect, useState } from "react";
import { useSettingsStore } from "../settings/settingsStore";

let toldThisSession = false;

export function RetrievalNotice() {
  const off = useSettingsStore(
    (s) => s.settings.embedding_provider === "built_in" && s.builtinModel?.available === false,
  );
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (off && !toldThisSession) {
      toldThisSession = true;
      setShown(true);
    }
  }, [off]);
  if (!shown) return null;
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
