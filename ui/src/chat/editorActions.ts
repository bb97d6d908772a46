// The editor's selection actions reach the chat: the passage is quoted in the
// composer, a prompt is prefilled for Rewrite and Simplify, and the panel opens.
import { useEffect } from "react";
import { useLayoutStore } from "../shell/layoutStore";
import { useChatStore } from "./chatStore";

export const EDITOR_AI_ACTION = "editor-ai-action";

export type EditorAiAction = {
  action: string;
  text: string;
  from: number;
  to: number;
  sceneId: string | null;
  sceneName: string;
  chapterName: string;
};

const PROMPTS: Record<string, string> = {
  rewrite: "Rewrite this passage",
  simplify: "Simplify this passage",
};

export function takeEditorAction(detail: EditorAiAction): void {
  if (!detail?.text) return;
  const chat = useChatStore.getState();
  chat.addSelection({
    id: `sel-${Date.now()}-${Math.random().toString(36).slice(2, 6).padEnd(4, "0")}`,
    text: detail.text,
    from: detail.from,
    to: detail.to,
    sceneId: detail.sceneId,
    sceneName: detail.sceneName ?? "",
    chapterName: detail.chapterName ?? "",
  });
  const prompt = PROMPTS[detail.action];
  if (prompt) chat.setPrefillPrompt(prompt);
  // Also brings the chat back where it gave way to the scene-context panel.
  useLayoutStore.getState().setChatPanelOpen(true);
}

export function useEditorAiActions(): void {
  useEffect(() => {
    const listener = (event: Event) => takeEditorAction((event as CustomEvent<EditorAiAction>).detail);
    window.addEventListener(EDITOR_AI_ACTION, listener);
    return () => window.removeEventListener(EDITOR_AI_ACTION, listener);
  }, []);
}
