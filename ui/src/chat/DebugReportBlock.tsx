// Sending the whole conversation to the Tolvan team, after a plain warning.
import { useEffect, useState } from "react";
import { reportFailureText, sendDebugReport } from "./feedback";

export type ReportState = "idle" | "confirm" | "sending" | "sent" | "error";

export function DebugReportBlock({
  state,
  setState,
}: {
  state: ReportState;
  setState: (s: ReportState) => void;
}) {
  const [notes, setNotes] = useState("");
  const [failure, setFailure] = useState("");
  useEffect(() => {
    if (state !== "sent" && state !== "error") return;
    const timer = setTimeout(() => setState("idle"), state === "sent" ? 4000 : 6000);
    return () => clearTimeout(timer);
  }, [state, setState]);
  if (state === "idle") return null;
  if (state === "sending") return <p className="chat-report chat-report--notice">Sending debug report...</p>;
  if (state === "sent")
    return <p className="chat-report chat-report--notice">Debug report sent — thank you!</p>;
  if (state === "error") return <p className="chat-report chat-report--error">{failure}</p>;
  const send = async () => {
    setState("sending");
    try {
      await sendDebugReport(notes);
      setNotes("");
      setState("sent");
    } catch (error) {
      setFailure(reportFailureText(error));
      setState("error");
    }
  };
  return (
    <div className="chat-report">
      <p>
        This will send the full chat conversation (your messages and AI responses) to the Tolvan team for
        debugging.
      </p>
      <p>
        <strong>Do not use this if your chat contains personal information you don't want to share.</strong>
      </p>
      <textarea
        rows={3}
        placeholder="What went wrong? (optional)"
        value={notes}
        onChange={(e) => setNotes(e.target.value)}
      />
      <div className="chat-report__buttons">
        <button
          type="button"
          className="button button--small"
          onClick={() => {
            setNotes("");
            setState("idle");
          }}
        >
          Cancel
        </button>
        <button type="button" className="button button--small button--primary" onClick={() => void send()}>
          Send Report
        </button>
      </div>
    </div>
  );
}
