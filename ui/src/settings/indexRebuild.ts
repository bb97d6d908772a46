// Rebuilding the open project's retrieval index from the settings page: the
// run with its progress, and the one text that sums up its result.
import { useState } from "react";
import { Channel } from "../platform";
import { aiCommands } from "../shell/commands";
import { countOf } from "../shell/plural";
import { SUPPORT_ADDRESS } from "./links";
import type { IndexProgress, IndexResult } from "./types";

export const NOT_AVAILABLE_TEXT = "Rebuilding the index is not available in this version of Tolvan yet.";

export function indexResultText(r: IndexResult): string {
  const error = r.first_error ?? "";
  if (r.cancelled) return `Indexing cancelled — ${countOf(r.total_indexed, "scene")} indexed.`;
  if (r.total_failed > 0 && r.total_indexed === 0 && r.total_unchanged === 0) {
    if (/error sending request|connection refused|Connection refused/.test(error)) {
      return "Indexing failed: Ollama doesn't appear to be running. Start it with `ollama serve` in your terminal, or switch to the built-in embedding model.";
    }
    if (error.includes("Chunking failed")) {
      return `Indexing failed: A scene contains text that could not be processed. Please contact support at ${SUPPORT_ADDRESS} with your project details.`;
    }
    return `Indexing failed: ${error || "Unknown error"}`;
  }
  if (r.total_failed > 0) {
    return `${countOf(r.total_indexed, "scene")} indexed, ${r.total_failed} failed. ${error} If the problem persists, please contact support at ${SUPPORT_ADDRESS}.`;
  }
  if (r.total_indexed === 0 && r.total_unchanged > 0) {
    return r.total_unchanged === 1
      ? "The 1 scene is already up to date — no changes needed."
      : `All ${r.total_unchanged.toLocaleString("en-US")} scenes already up to date — no changes needed.`;
  }
  if (r.total_indexed > 0 && r.total_unchanged > 0) {
    return `${countOf(r.total_indexed, "scene")} indexed, ${r.total_unchanged} already up to date.`;
  }
  if (r.total_indexed > 0) return `${countOf(r.total_indexed, "scene")} indexed.`;
  return "No scenes to index.";
}

export function indexFailureText(failure: unknown): string {
  const text =
    typeof failure === "string"
      ? failure
      : failure && typeof failure === "object" && "message" in failure
        ? String((failure as { message: unknown }).message)
        : String(failure);
  // A core without the index commands answers that the command is not found.
  if (text === "Command index_project not found") return NOT_AVAILABLE_TEXT;
  if (/byte index|char boundary|panicked/.test(text)) {
    return `Indexing encountered an unexpected error processing a scene. Please contact support at ${SUPPORT_ADDRESS} with your project details.`;
  }
  return `Error: ${text}`;
}

export type IndexRun = {
  running: boolean;
  progress: IndexProgress["data"] | null;
  message: string;
  start: (projectId: string | null, force: boolean) => Promise<void>;
  /** Ends the run at once; what it indexed stays. */
  cancel: () => void;
};

export function useIndexRebuild(): IndexRun {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<IndexProgress["data"] | null>(null);
  const [message, setMessage] = useState("");
  const [runningFor, setRunningFor] = useState<string | null>(null);

  const start = async (projectId: string | null, force: boolean) => {
    if (!projectId) {
      setMessage("No project open. Open a project first.");
      return;
    }
    setRunning(true);
    setRunningFor(projectId);
    setMessage("");
    const channel = new Channel<IndexProgress>();
    channel.onmessage = (m) => {
      if (m.type === "progress") setProgress(m.data);
    };
    try {
      setMessage(indexResultText(await aiCommands.indexProject(projectId, force, channel)));
    } catch (failure) {
      setMessage(indexFailureText(failure));
    }
    setRunning(false);
    setRunningFor(null);
    setProgress(null);
  };

  const cancel = () => {
    if (runningFor) aiCommands.cancelIndexing(runningFor).catch(() => {});
  };

  return { running, progress, message, start, cancel };
}
