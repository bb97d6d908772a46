// What a reference window shows of one entity, read fresh on every load.
import { canonCommands, timelineCommands } from "../shell/commands";
import type { Character, Item, Location, WorldEntry } from "./types";
import type { KnowledgeEntry, TimelineData, TimelineEvent } from "./timelineTypes";

export type ReferenceQuery = { projectId: string; entityType: string; entityId: string };

export type Reference =
  | { kind: "character"; record: Character; knowledge: KnowledgeEntry[] }
  | { kind: "location"; record: Location; knowledge: KnowledgeEntry[] }
  | { kind: "item"; record: Item; knowledge: KnowledgeEntry[] }
  | { kind: "world_entry"; record: WorldEntry }
  | { kind: "event"; record: TimelineEvent; timelineName: string };

export type ReferenceLoad = { reference: Reference; baseDir: string } | { error: string };

export function readReferenceQuery(search: string): ReferenceQuery {
  const q = new URLSearchParams(search);
  return {
    projectId: q.get("projectId") ?? "",
    entityType: q.get("entityType") ?? "",
    entityId: q.get("entityId") ?? "",
  };
}

const errorText = (e: unknown): string => {
  if (typeof e === "string") return e;
  const message = (e as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(e);
};

async function find({ projectId: p, entityType, entityId: id }: ReferenceQuery): Promise<Reference | null> {
  const c = canonCommands;
  const knowledge = () => c.getKnowledge<KnowledgeEntry>(p, entityType, id);
  switch (entityType) {
    case "character": {
      const record = (await c.getCharacters<Character>(p)).find((r) => r.id === id);
      return record ? { kind: "character", record, knowledge: await knowledge() } : null;
    }
    case "location": {
      const record = (await c.getLocations<Location>(p)).find((r) => r.id === id);
      return record ? { kind: "location", record, knowledge: await knowledge() } : null;
    }
    case "item": {
      const record = (await c.getItems<Item>(p)).find((r) => r.id === id);
      return record ? { kind: "item", record, knowledge: await knowledge() } : null;
    }
    case "world_entry": {
      const record = (await c.getWorldEntries<WorldEntry>(p)).find((r) => r.id === id);
      return record ? { kind: "world_entry", record } : null;
    }
    case "event": {
      const data = await timelineCommands.getTimelineData<TimelineData>(p);
      const record = data.events.find((e) => e.id === id);
      if (!record) return null;
      const timelineName = data.timelines.find((t) => t.id === record.timeline_id)?.name ?? "";
      return { kind: "event", record, timelineName };
    }
    default:
      return null;
  }
}

export async function loadReference(query: ReferenceQuery): Promise<ReferenceLoad> {
  if (!query.projectId || !query.entityType || !query.entityId) return { error: "Missing parameters" };
  try {
    const baseDir = await canonCommands.getProjectBaseDir(query.projectId);
    const reference = await find(query);
    return reference ? { reference, baseDir } : { error: "Entity not found" };
  } catch (e) {
    return { error: errorText(e) };
  }
}

/** The aliases line of a character: none for an empty list, the raw text when it is no JSON array. */
export function aliasLine(aliases: string): string | null {
  if (!aliases || aliases === "[]") return null;
  try {
    const list: unknown = JSON.parse(aliases);
    if (Array.isArray(list)) return list.length ? `aka ${list.join(", ")}` : null;
  } catch {
    // Shown as stored.
  }
  return `aka ${aliases}`;
}
