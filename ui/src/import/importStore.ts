// The import wizard's state: the file and its structure, the new project, the
// AI analysis and the review of what it found. Each step's view reads and
// changes this store; the work of a step that talks to the core is started
// here, once per entry into the step.
import { create } from "zustand";
import { Channel, invoke } from "../platform";
import { startBackgroundIndex } from "../index/backgroundIndex";
import { useProjectStore } from "../store/projectStore";
import {
  chapterEntryFrom,
  fileNameOf,
  mergeCharacters,
  mergeInList,
  relationshipsWithKnownCharacters,
  togglePair,
} from "./reviewRules";
import {
  NOTHING_ADDED,
  type CardKind,
  type ChapterEntities,
  type ChapterEntry,
  type EntityKind,
  type ExtractionMessage,
  type ExtractionProgress,
  type ExtractionResult,
  type FinaliseResult,
  type ImportStep,
  type ImportedProject,
  type ParsedManuscript,
  type ReviewCharacter,
  type ReviewEvent,
  type ReviewItem,
  type ReviewLocation,
  type ReviewRelationship,
} from "./types";

export const NO_ACTIVE_PROJECT =
  "No active project. The import may have been interrupted — please close and start again.";

/** What the wizard shows of a failure: the message of an error object, or the failure itself. */
export function failureText(failure: unknown): string {
  if (failure && typeof failure === "object" && "message" in failure)
    return String((failure as { message: unknown }).message);
  return String(failure);
}

type Data = {
  isOpen: boolean;
  step: ImportStep;
  filePath: string | null;
  fileName: string | null;
  parsed: ParsedManuscript | null;
  chapters: ChapterEntry[];
  /** Whether the front matter goes into the new book's front pages. */
  frontMatterIncluded: boolean;
  /** Whether the end matter goes into the new book's end pages. */
  endMatterIncluded: boolean;
  bookTitle: string;
  projectName: string;
  isLoading: boolean;
  error: string | null;
  /** Where the new project's file was saved, once it was. */
  savedPath: string | null;
  extractionProgress: ExtractionProgress | null;
  /** Seconds of the last rate-limit pause, until the next progress. */
  rateLimitSecs: number | null;
  characters: ReviewCharacter[];
  locations: ReviewLocation[];
  items: ReviewItem[];
  events: ReviewEvent[];
  relationships: ReviewRelationship[];
  chapterEntities: ChapterEntities[];
  isFinalising: boolean;
  finaliseResult: FinaliseResult | null;
  /** The last analysis ran to its end (its entities reached the review), rather than being skipped. */
  analysisRan: boolean;
};

type Actions = {
  open: () => void;
  close: () => void;
  reset: () => void;
  parseFile: (path: string) => Promise<void>;
  setBookTitle: (text: string) => void;
  setProjectName: (text: string) => void;
  setChapterTitle: (index: number, text: string) => void;
  toggleChapterExcluded: (index: number) => void;
  toggleFrontMatterIncluded: () => void;
  toggleEndMatterIncluded: () => void;
  setStep: (step: ImportStep) => void;
  setError: (text: string | null) => void;
  setExtractionProgress: (value: ExtractionProgress | null) => void;
  setFinaliseResult: (result: FinaliseResult) => void;
  setSavedPath: (path: string) => void;
  createProject: () => Promise<void>;
  startAnalysis: () => void;
  leaveAnalysis: (to: "save" | "done") => void;
  setEntities: (
    characters: ReviewCharacter[],
    locations: ReviewLocation[],
    items: ReviewItem[],
    events: ReviewEvent[],
    relationships: ReviewRelationship[],
    chapterEntities: ChapterEntities[],
  ) => void;
  toggleEntityAccepted: (kind: EntityKind, index: number) => void;
  toggleAllAccepted: (kind: EntityKind, value: boolean) => void;
  toggleRelationshipByPair: (a: string, b: string) => void;
  updateCharacterName: (index: number, text: string) => void;
  updateCharacterDescription: (index: number, text: string) => void;
  updateLocationName: (index: number, text: string) => void;
  updateLocationDescription: (index: number, text: string) => void;
  updateItemName: (index: number, text: string) => void;
  updateItemDescription: (index: number, text: string) => void;
  updateEventName: (index: number, text: string) => void;
  updateEventDescription: (index: number, text: string) => void;
  removeCharacterAlias: (characterIndex: number, aliasIndex: number) => void;
  mergeEntityInto: (kind: CardKind, from: number, into: number) => void;
  finalise: () => Promise<void>;
};

export type ImportState = Data & Actions;

const initial: Data = {
  isOpen: false,
  step: "upload",
  filePath: null,
  fileName: null,
  parsed: null,
  chapters: [],
  frontMatterIncluded: false,
  endMatterIncluded: false,
  bookTitle: "",
  projectName: "",
  isLoading: false,
  error: null,
  savedPath: null,
  extractionProgress: null,
  rateLimitSecs: null,
  characters: [],
  locations: [],
  items: [],
  events: [],
  relationships: [],
  chapterEntities: [],
  isFinalising: false,
  finaliseResult: null,
  analysisRan: false,
};

// The running analysis, outside the state: once it is left (Back, Skip, a
// close, a newer run) its messages and its outcome change nothing.
let analysis: { left: boolean } | null = null;
function leaveRunningAnalysis(): void {
  if (analysis) analysis.left = true;
  analysis = null;
}
function cancelInCore(): void {
  invoke<null>("cancel_extraction").catch(() => {});
}
// A file still being read when the wizard is closed or reset: the core stops reading it.
function stopRunningParse(isLoading: boolean): void {
  if (isLoading) invoke<null>("cancel_parse").catch(() => {});
}
// A wizard session: work that answers after a close or a reset is dropped.
let session = 0;

const withAccepted = <T extends object>(list: T[] | undefined) =>
  (list ?? []).map((e) => ({ ...e, accepted: true }));

function fromDone(result: ExtractionResult) {
  return {
    characters: withAccepted(result.characters) as ReviewCharacter[],
    locations: withAccepted(result.locations) as ReviewLocation[],
    items: withAccepted(result.items) as ReviewItem[],
    events: withAccepted(result.events) as ReviewEvent[],
    relationships: withAccepted(result.relationships).map((r) => ({
      ...r,
      changes: r.changes ?? [],
    })) as ReviewRelationship[],
    chapterEntities: result.chapter_entities ?? [],
  };
}

const included = (chapters: ChapterEntry[]) => chapters.filter((c) => !c.excluded);

export const useImportStore = create<ImportState>()((set, get) => {
  const editAt = <K extends "chapters" | CardKind>(
    key: K,
    index: number,
    change: (entry: ImportState[K][number]) => ImportState[K][number],
  ) => {
    const list = get()[key] as ImportState[K][number][];
    if (!(index in list)) return;
    set({ [key]: list.map((e, i) => (i === index ? change(e) : e)) } as Partial<Data>);
  };

  return {
    ...initial,

    open: () => set({ isOpen: true, step: "upload" }),
    close: () => {
      session++;
      stopRunningParse(get().isLoading);
      leaveRunningAnalysis();
      set({ ...initial });
    },
    reset: () => {
      session++;
      stopRunningParse(get().isLoading);
      leaveRunningAnalysis();
      set({ ...initial, isOpen: true });
    },

    parseFile: async (path) => {
      const mine = session;
      set({ isLoading: true, error: null });
      try {
        const parsed = await invoke<ParsedManuscript>("parse_manuscript", { filePath: path });
        if (mine !== session) return;
        set({
          filePath: path,
          fileName: fileNameOf(path),
          parsed,
          chapters: parsed.chapters.map(chapterEntryFrom),
          frontMatterIncluded: parsed.front_matter_is_prose === true && parsed.front_matter.trim() !== "",
          endMatterIncluded: false,
          bookTitle: parsed.title,
          projectName: parsed.title,
          isLoading: false,
          step: "structure",
        });
      } catch (failure) {
        if (mine !== session) return;
        set({ isLoading: false, error: failureText(failure) });
      }
    },

    setBookTitle: (bookTitle) => set({ bookTitle }),
    setProjectName: (projectName) => set({ projectName }),
    setChapterTitle: (index, title) => editAt("chapters", index, (c) => ({ ...c, title })),
    toggleChapterExcluded: (index) => editAt("chapters", index, (c) => ({ ...c, excluded: !c.excluded })),
    toggleFrontMatterIncluded: () => set({ frontMatterIncluded: !get().frontMatterIncluded }),
    toggleEndMatterIncluded: () => set({ endMatterIncluded: !get().endMatterIncluded }),
    setStep: (step) => set({ step }),
    setError: (error) => set({ error }),
    setExtractionProgress: (extractionProgress) => set({ extractionProgress }),
    setFinaliseResult: (finaliseResult) => set({ finaliseResult }),
    setSavedPath: (savedPath) => set({ savedPath }),

    createProject: async () => {
      const mine = session;
      const { projectName, bookTitle, chapters, parsed, frontMatterIncluded, endMatterIncluded } = get();
      const name = projectName.trim();
      set({ step: "creating", error: null });
      try {
        const imported = await invoke<ImportedProject>("create_project_from_import", {
          name,
          bookTitle: bookTitle.trim() || name,
          chapters: included(chapters).map((c) => ({
            title: c.title,
            scenes: c.scenes.map((s) => ({ title: s.title, content: s.content })),
          })),
          ...(frontMatterIncluded && parsed ? { frontMatter: parsed.front_matter } : {}),
          ...(endMatterIncluded && parsed?.end_matter ? { endMatter: parsed.end_matter } : {}),
        });
        // A wizard discarded meanwhile leaves the project among the recent ones, unopened.
        if (mine !== session) return;
        await useProjectStore.getState().adoptProject(imported.project_info);
        startBackgroundIndex(imported.project_info.project_id);
        if (mine === session) set({ step: "save" });
      } catch (failure) {
        if (mine === session) set({ step: "structure", error: failureText(failure) });
      }
    },

    startAnalysis: () => {
      leaveRunningAnalysis();
      const run = { left: false };
      analysis = run;
      const finish = () => {
        run.left = true;
        if (analysis === run) analysis = null;
      };
      set({
        step: "extracting",
        error: null,
        extractionProgress: null,
        rateLimitSecs: null,
        analysisRan: false,
      });
      const channel = new Channel<ExtractionMessage>();
      channel.onmessage = (message) => {
        if (run.left) return;
        switch (message.type) {
          case "progress":
            set({
              rateLimitSecs: null,
              extractionProgress: { chunk: message.data.chunk, totalChunks: message.data.total_chunks },
            });
            return;
          case "rate_limited":
            set({ rateLimitSecs: message.data.retry_after_secs });
            return;
          case "done": {
            finish();
            const lists = fromDone(message.data ?? {});
            get().setEntities(
              lists.characters,
              lists.locations,
              lists.items,
              lists.events,
              lists.relationships,
              lists.chapterEntities,
            );
            set({ extractionProgress: null, rateLimitSecs: null, step: "review", analysisRan: true });
            return;
          }
          case "error":
            finish();
            set({ error: failureText(message.data), extractionProgress: null, step: "save" });
            return;
          default:
            return;
        }
      };
      const chapters = included(get().chapters).map((c) => ({
        title: c.title,
        content: c.scenes.map((s) => s.content).join("\n\n"),
      }));
      invoke<null>("extract_entities", { chapters, onEvent: channel }).then(
        () => {
          // The run ended without a verdict (it was cancelled in the core).
          if (!run.left) finish();
        },
        (failure: unknown) => {
          if (run.left) return;
          finish();
          set({ error: failureText(failure), extractionProgress: null, step: "save" });
        },
      );
    },

    leaveAnalysis: (to) => {
      leaveRunningAnalysis();
      cancelInCore();
      set({ extractionProgress: null, rateLimitSecs: null, step: to });
      if (to === "done") set({ finaliseResult: NOTHING_ADDED });
    },

    setEntities: (characters, locations, items, events, relationships, chapterEntities) =>
      set({
        characters,
        locations,
        items,
        events,
        relationships: relationshipsWithKnownCharacters(characters, relationships),
        chapterEntities,
      }),

    toggleEntityAccepted: (kind, index) => {
      const list = get()[kind] as { accepted: boolean }[];
      if (!(index in list)) return;
      set({ [kind]: list.map((e, i) => (i === index ? { ...e, accepted: !e.accepted } : e)) });
    },
    toggleAllAccepted: (kind, value) =>
      set({ [kind]: (get()[kind] as { accepted: boolean }[]).map((e) => ({ ...e, accepted: value })) }),
    toggleRelationshipByPair: (a, b) => set({ relationships: togglePair(get().relationships, a, b) }),

    updateCharacterName: (i, name) => editAt("characters", i, (e) => ({ ...e, name })),
    updateCharacterDescription: (i, description) => editAt("characters", i, (e) => ({ ...e, description })),
    updateLocationName: (i, name) => editAt("locations", i, (e) => ({ ...e, name })),
    updateLocationDescription: (i, description) => editAt("locations", i, (e) => ({ ...e, description })),
    updateItemName: (i, name) => editAt("items", i, (e) => ({ ...e, name })),
    updateItemDescription: (i, description) => editAt("items", i, (e) => ({ ...e, description })),
    updateEventName: (i, name) => editAt("events", i, (e) => ({ ...e, name })),
    updateEventDescription: (i, description) => editAt("events", i, (e) => ({ ...e, description })),
    removeCharacterAlias: (ci, ai) =>
      editAt("characters", ci, (c) =>
        ai in c.aliases ? { ...c, aliases: c.aliases.filter((_, i) => i !== ai) } : c,
      ),

    mergeEntityInto: (kind, from, into) => {
      const state = get();
      if (kind === "characters") {
        set(mergeCharacters(state.characters, state.relationships, from, into));
        return;
      }
      const list = state[kind] as (ReviewLocation | ReviewItem | ReviewEvent)[];
      set({ [kind]: mergeInList(list, from, into) });
    },

    finalise: async () => {
      set({ isFinalising: true, error: null });
      const project = useProjectStore.getState().activeProject;
      if (!project) {
        set({ isFinalising: false, error: NO_ACTIVE_PROJECT });
        return;
      }
      const s = get();
      const accepted = <T extends { accepted: boolean }>(list: T[]) => list.filter((e) => e.accepted);
      try {
        const result = await invoke<FinaliseResult>("finalise_import", {
          projectId: project.project_id,
          characters: accepted(s.characters).map((c) => ({
            name: c.name,
            aliases: c.aliases,
            role: c.role,
            description: c.description,
            personality: c.personality,
            appearance: c.appearance,
          })),
          locations: accepted(s.locations).map((l) => ({
            name: l.name,
            location_type: l.location_type,
            description: l.description,
          })),
          items: accepted(s.items).map((i) => ({
            name: i.name,
            item_type: i.item_type,
            description: i.description,
            significance: i.significance,
          })),
          events: accepted(s.events).map((e) => ({ name: e.name, description: e.description })),
          relationships: accepted(s.relationships).map((r) => ({
            character_a: r.character_a,
            character_b: r.character_b,
            relationship_type: r.relationship_type,
            label: r.label,
            changes: r.changes ?? [],
          })),
          chapterEntities: s.chapterEntities,
        });
        set({ finaliseResult: result, step: "done", isFinalising: false });
      } catch (failure) {
        set({ error: failureText(failure), isFinalising: false });
      }
    },
  };
});
