// The last turn's pipeline, step by step, for whoever turned on show_trace.
import { useState } from "react";
import { countOf } from "../shell/plural";
import type { PipelineTrace, TraceStep } from "./types";

const shown = (data: unknown) => (typeof data === "string" ? data : JSON.stringify(data, null, 2));

type FinalPrompt = {
  total_messages?: number;
  system_prompt?: string;
  conversation_history?: Array<{ role: string; content: string }>;
  user_block?: string;
};

function FinalPromptStep({ data }: { data: FinalPrompt }) {
  const [open, setOpen] = useState(false);
  const history = data.conversation_history ?? [];
  return (
    <div>
      <p>
        Messages: {data.total_messages ?? "?"}
        {history.length > 0 && ` (${history.length} in history)`}
      </p>
      <button type="button" className="link-button" onClick={() => setOpen(!open)}>
        {open ? "▾ Hide full prompt" : "▸ Show full prompt"}
      </button>
      {open && (
        <div className="chat-trace__prompt">
          {data.system_prompt !== undefined && (
            <section>
              <h4>System Prompt</h4>
              <pre>{data.system_prompt}</pre>
            </section>
          )}
          {history.length > 0 && (
            <section>
              <h4>Conversation History ({countOf(history.length, "message")})</h4>
              {history.map((m, i) => (
                <pre key={i}>
                  {m.role}: {m.content}
                </pre>
              ))}
            </section>
          )}
          {data.user_block !== undefined && (
            <section>
              <h4>User Block</h4>
              <pre>{data.user_block}</pre>
            </section>
          )}
        </div>
      )}
    </div>
  );
}

function Step({ step }: { step: TraceStep }) {
  return (
    <li className="chat-trace__step">
      <span className="chat-trace__label">{step.label}</span>{" "}
      <span className="chat-trace__time">{step.elapsed_ms}ms</span>
      {step.label === "final_prompt" && step.data && typeof step.data === "object" ? (
        <FinalPromptStep data={step.data as FinalPrompt} />
      ) : (
        <pre>{shown(step.data)}</pre>
      )}
    </li>
  );
}

export function TraceView({ trace }: { trace: PipelineTrace }) {
  const [open, setOpen] = useState(false);
  const steps = trace.steps ?? [];
  return (
    <div className="chat-trace">
      <button
        type="button"
        className="chat-trace__toggle"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {open ? "▾" : "▸"} Pipeline Trace ({trace.total_ms}ms, {steps.length} steps)
      </button>
      {open && (
        <ol className="chat-trace__steps">
          {steps.map((s, i) => (
            <Step key={i} step={s} />
          ))}
        </ol>
      )}
    </div>
  );
}
