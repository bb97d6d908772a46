// The assistant's commands as the views call them: project memories, the
// brainstorm turn and a project made from a brainstorm's template.
import { type Channel, invoke } from "../platform";
import type { ProjectInfo } from "../store/types";
import type { BrainstormEvent, BrainstormMessage, BookConcept } from "./types";

export type MemoryCategory = "decision" | "definition" | "constraint" | "note";

export interface ProjectMemory {
  id: string;
  category: string;
  content: string;
  source_group_id: string | null;
  created_at: string;
}

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export function makeAssistCommands(call: Invoke) {
  const memoryCommands = {
    list: (projectId: string) => call<ProjectMemory[]>("list_project_memories", { projectId }),
    add: (projectId: string, category: string, content: string, sourceGroupId?: string | null) =>
      call<ProjectMemory>("add_project_memory", {
        projectId,
        category,
        content,
        sourceGroupId: sourceGroupId ?? null,
      }),
    update: (projectId: string, id: string, category: string, content: string) =>
      call<null>("update_project_memory", { projectId, id, category, content }),
    delete: (projectId: string, id: string) => call<null>("delete_project_memory", { projectId, id }),
    generateFromChat: (projectId: string, groupId: string) =>
      call<string>("generate_memory_from_chat", { projectId, groupId }),
    cancelGenerateFromChat: (projectId: string) => call<null>("cancel_memory_generation", { projectId }),
  };
  const brainstormCommands = {
    sendMessage: (
      messages: BrainstormMessage[],
      extractedData: BookConcept,
      onEvent: Channel<BrainstormEvent>,
    ) => call<null>("brainstorm_send_message", { messages, extractedData, onEvent }),
    cancel: () => call<null>("brainstorm_cancel"),
    createProjectFromJson: (name: string, templateJson: string) =>
      call<ProjectInfo>("create_project_from_json", { name, templateJson }),
  };
  return { memoryCommands, brainstormCommands };
}

const noArgs: Invoke = (cmd, args) => (args ? invoke(cmd, args) : invoke(cmd));
export const { memoryCommands, brainstormCommands } = makeAssistCommands(noArgs);
