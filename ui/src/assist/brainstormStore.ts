// The brainstorm conversation and the concept it gathers. Nothing here is
// persisted: closing the view or creating the project discards it.
import { create } from "zustand";
import { Channel, isAppError } from "../platform";
import { useProjectStore } from "../store/projectStore";
import type { ProjectInfo } from "../store/types";
import { brainstormCommands } from "./assistCommands";
import { buildTemplateFromConcept } from "./templateFromConcept";
import type {
  BookConcept,
  BrainstormEvent,
  BrainstormMessage,
  ConceptCharacter,
  ReadyToCreateData,
} from "./types";

const SINGLE_VALUED = [
  "genre",
  "subgenre",
  "working_title",
  "premise",
  "setting_location",
  "setting_time_period",
  "target_audience",
  "book_count",
  "estimated_chapters",
  "world_details",
  "narrative_pov",
] as const;
const TEXT_LISTS = ["tone", "themes", "key_plot_points", "inspirations"] as const;

export function isPlaceholderName(name: string): boolean {
  const lower = name.toLowerCase();
  return ["unnamed", "other ", "the villagers", "the townsfolk", "/", "(suggested"].some((w) =>
    lower.includes(w),
  );
}

type Named = { name: string };
function mergeByName<T extends Named>(current: T[], incoming: T[]): T[] {
  const out = [...current];
  for (const entry of incoming) {
    const at = out.findIndex((e) => e.name?.toLowerCase() === entry.name?.toLowerCase());
    if (at >= 0) out[at] = { ...out[at], ...entry };
    else out.push(entry);
  }
  return out;
}

function mergeCharacters(
  current: ConceptCharacter[],
  incoming: ConceptCharacter[],
  replace: boolean,
): ConceptCharacter[] {
  const named = (c: ConceptCharacter) => typeof c?.name === "string" && !isPlaceholderName(c.name);
  if (replace) return incoming.filter(named);
  return mergeByName(current, incoming.filter(named)).filter(named);
}

/** update_book_concept's arguments merged into a copy of the concept. */
export function mergeConcept(concept: BookConcept, args: unknown): BookConcept {
  if (!args || typeof args !== "object" || Array.isArray(args)) return concept;
  const a = args as Record<string, unknown>;
  const replace = a.update_mode === "replace";
  const out: Record<string, unknown> = { ...concept };
  for (const key of SINGLE_VALUED) if (key in a) out[key] = a[key];
  for (const key of TEXT_LISTS) {
    if (!(key in a) || !Array.isArray(a[key])) continue;
    const incoming = a[key] as string[];
    if (replace) out[key] = [...incoming];
    else {
      const list = [...((out[key] as string[] | undefined) ?? [])];
      for (const value of incoming) if (!list.includes(value)) list.push(value);
      out[key] = list;
    }
  }
  if (Array.isArray(a.characters))
    out.characters = mergeCharacters(concept.characters ?? [], a.characters as ConceptCharacter[], replace);
  for (const key of ["items", "locations"] as const) {
    if (!Array.isArray(a[key])) continue;
    const incoming = a[key] as Named[];
    out[key] = replace ? incoming : mergeByName((concept[key] as Named[] | undefined) ?? [], incoming);
  }
  return out as BookConcept;
}

export function failureText(failure: unknown): string {
  if (isAppError(failure)) return failure.message;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

interface BrainstormState {
  messages: BrainstormMessage[];
  streamingContent: string;
  extractedConcept: BookConcept;
  isStreaming: boolean;
  isReadyToCreate: boolean;
  readyData: ReadyToCreateData | null;
  error: string | null;
  hasStarted: boolean;
  startConversation: () => Promise<void>;
  sendMessage: (text: string) => Promise<void>;
  cancel: () => void;
  reset: () => void;
  setError: (error: string | null) => void;
  /** Makes the project the gathered concept describes and opens it; a refusal rejects. */
  createProject: (name: string) => Promise<ProjectInfo>;
}

const initial = {
  messages: [] as BrainstormMessage[],
  streamingContent: "",
  extractedConcept: {} as BookConcept,
  isStreaming: false,
  isReadyToCreate: false,
  readyData: null as ReadyToCreateData | null,
  error: null as string | null,
  hasStarted: false,
};

export const useBrainstormStore = create<BrainstormState>()((set, get) => {
  const onEvent = (event: BrainstormEvent) => {
    switch (event.type) {
      case "token":
        set((s) => ({ streamingContent: s.streamingContent + event.data }));
        break;
      case "tool_call":
        console.log(`[Brainstorm] Tool call: ${event.data.name}`, event.data.arguments);
        if (event.data.name === "update_book_concept")
          set((s) => ({ extractedConcept: mergeConcept(s.extractedConcept, event.data.arguments) }));
        else if (event.data.name === "ready_to_create")
          set({ isReadyToCreate: true, readyData: event.data.arguments as ReadyToCreateData });
        break;
      case "done":
        // A turn that failed still ends with "done", with nothing said: no empty bubble.
        set((s) => ({
          messages:
            event.data.content.trim() === ""
              ? s.messages
              : [...s.messages, { role: "assistant", content: event.data.content }],
          streamingContent: "",
          isStreaming: false,
        }));
        break;
      case "error":
        set({ error: event.data, isStreaming: false, streamingContent: "" });
        break;
    }
  };

  // The turn whose messages count: one cancelled or reset may still send its last ones.
  let turn = 0;
  const runTurn = async (messages: BrainstormMessage[]) => {
    const mine = ++turn;
    const channel = new Channel<BrainstormEvent>();
    channel.onmessage = (event) => {
      if (mine === turn) onEvent(event);
    };
    try {
      await brainstormCommands.sendMessage(messages, get().extractedConcept, channel);
    } catch (failure) {
      if (mine === turn) set({ error: failureText(failure), isStreaming: false, streamingContent: "" });
    }
  };

  return {
    ...initial,
    startConversation: async () => {
      if (get().hasStarted || get().isStreaming) return;
      set({ hasStarted: true, isStreaming: true, streamingContent: "", error: null });
      await runTurn([]);
    },
    sendMessage: async (text) => {
      if (get().isStreaming) return;
      const messages: BrainstormMessage[] = [...get().messages, { role: "user", content: text }];
      set({ messages, isStreaming: true, streamingContent: "", error: null });
      await runTurn(messages);
    },
    cancel: () => {
      turn++;
      brainstormCommands.cancel().catch(() => {});
      set({ isStreaming: false, streamingContent: "" });
    },
    reset: () => {
      turn++;
      brainstormCommands.cancel().catch(() => {});
      set({ ...initial, extractedConcept: {} });
    },
    setError: (error) => set({ error }),
    createProject: async (name) => {
      const { readyData, extractedConcept } = get();
      if (!readyData) throw new Error("The story is not ready to create yet");
      const templateJson = buildTemplateFromConcept(extractedConcept, readyData);
      console.log("[Brainstorm] Template JSON:", templateJson);
      const project = await brainstormCommands.createProjectFromJson(name, templateJson);
      useProjectStore.setState({ activeProject: project, isLoading: false });
      return project;
    },
  };
});

export interface ProgressTag {
  label: string;
  detail: string | null;
}

/** The tags above the conversation: what the concept holds so far. */
export function progressTags(concept: BookConcept, ready: ReadyToCreateData | null): ProgressTag[] {
  const tags: ProgressTag[] = [];
  const count = (fromReady: unknown[] | undefined, fromConcept: unknown[] | undefined) =>
    fromReady && fromReady.length > 0 ? fromReady.length : (fromConcept?.length ?? 0);
  if (concept.genre)
    tags.push({
      label: "Genre",
      detail: concept.subgenre ? `${concept.genre} / ${concept.subgenre}` : concept.genre,
    });
  if (concept.premise) tags.push({ label: "Premise", detail: null });
  const characters = count(ready?.characters, concept.characters);
  if (characters > 0) tags.push({ label: "Characters", detail: String(characters) });
  if (concept.setting_location) {
    let setting = concept.setting_time_period
      ? `${concept.setting_location}, ${concept.setting_time_period}`
      : concept.setting_location;
    if (setting.length > 30) setting = `${setting.slice(0, 28)}…`;
    tags.push({ label: "Setting", detail: setting });
  }
  const locations = count(ready?.locations, concept.locations);
  if (locations > 0) tags.push({ label: "Locations", detail: String(locations) });
  if (concept.themes && concept.themes.length > 0)
    tags.push({ label: "Themes", detail: String(concept.themes.length) });
  const chapters = ready?.chapter_count || concept.estimated_chapters;
  if (chapters) tags.push({ label: "Structure", detail: `${chapters} ch` });
  if (concept.tone && concept.tone.length > 0) tags.push({ label: "Tone", detail: null });
  if (concept.narrative_pov) tags.push({ label: "POV", detail: concept.narrative_pov });
  if (concept.items && concept.items.length > 0)
    tags.push({ label: "Items", detail: String(concept.items.length) });
  return tags;
}
