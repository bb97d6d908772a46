// The cards of the scene's location, characters, items and event.
import { useEffect, useState } from "react";
import { canonCommands } from "../../../shell/commands";
import { openReferenceWindow } from "../../../shell/referenceWindows";
import type { KnowledgeEntry, Timeline, TimelineEvent } from "../../../world/timelineTypes";
import type { Character, Item, Location } from "../../../world/types";
import { CardField, ContextCard } from "./ContextCard";
import { knowledgeAtEvent, truncateText } from "./sceneContext";

type Common = { projectId: string; baseDir: string | null };

function ReferenceButton({ open }: { open: () => void }) {
  return (
    <button type="button" className="link context-card__reference" onClick={open}>
      Open Reference ↗
    </button>
  );
}

// Knowledge is read on the first opening, and again whenever the entity itself changes.
function useKnowledge(projectId: string, entityType: string, entity: { id: string }) {
  const [entries, setEntries] = useState<KnowledgeEntry[] | null>(null);
  const [wanted, setWanted] = useState(false);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    canonCommands.getKnowledge<KnowledgeEntry>(projectId, entityType, entity.id).then(
      (list) => live && setEntries(list),
      () => live && setEntries(null),
    );
    return () => {
      live = false;
    };
  }, [wanted, projectId, entityType, entity]);
  return { entries, read: () => setWanted(true) };
}

function KnowledgeList({ title, entries }: { title: string; entries: KnowledgeEntry[] | null }) {
  if (!entries || entries.length === 0) return null;
  return (
    <div className="context-card__field">
      <span className="context-card__label">{title}</span>
      <ul className="context-card__knowledge">
        {entries.map((k) => (
          <li key={k.id}>
            <strong>{k.event_name || "Unknown event"}</strong> {k.content}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function CharacterCard({
  projectId,
  baseDir,
  character: c,
  sceneEventId,
  events,
}: Common & { character: Character; sceneEventId: string | null; events: TimelineEvent[] }) {
  const knowledge = useKnowledge(projectId, "character", c);
  return (
    <ContextCard
      name={c.name}
      badge={c.role}
      image={c.featured_image}
      baseDir={baseDir}
      onOpen={knowledge.read}
    >
      <CardField text={truncateText(c.description, 150)} />
      <CardField label="Personality" text={truncateText(c.personality, 100)} />
      <CardField label="Motivations" text={truncateText(c.goals, 100)} />
      <KnowledgeList
        title="What they know:"
        entries={knowledge.entries && knowledgeAtEvent(knowledge.entries, sceneEventId, events)}
      />
      <ReferenceButton open={() => void openReferenceWindow("character", c.id, c.name, projectId)} />
    </ContextCard>
  );
}

export function LocationCard({ projectId, baseDir, location: l }: Common & { location: Location }) {
  const knowledge = useKnowledge(projectId, "location", l);
  return (
    <ContextCard
      name={l.name}
      badge={l.location_type}
      image={l.featured_image}
      baseDir={baseDir}
      onOpen={knowledge.read}
    >
      <CardField text={truncateText(l.description, 150)} />
      <CardField label="Mood" text={truncateText(l.mood, 100)} />
      <CardField label="Sensory" text={truncateText(l.sensory, 100)} />
      <KnowledgeList title="History at this point:" entries={knowledge.entries} />
      <ReferenceButton open={() => void openReferenceWindow("location", l.id, l.name, projectId)} />
    </ContextCard>
  );
}

export function ItemCard({ projectId, baseDir, item: i }: Common & { item: Item }) {
  return (
    <ContextCard name={i.name} badge={i.item_type} image={i.featured_image} baseDir={baseDir}>
      <CardField text={truncateText(i.description, 150)} />
      <CardField label="Significance" text={truncateText(i.significance, 100)} />
      <ReferenceButton open={() => void openReferenceWindow("item", i.id, i.name, projectId)} />
    </ContextCard>
  );
}

export function EventCard({
  projectId,
  event: e,
  position,
  timeline,
}: {
  projectId: string;
  event: TimelineEvent;
  position: string;
  timeline: Timeline | undefined;
}) {
  return (
    <ContextCard name={e.name} badge={position || "during"} baseDir={null}>
      <CardField label="Timeline" text={timeline?.name ?? ""} />
      <CardField text={e.description ? truncateText(e.description, 200) : "No description yet"} />
      <ReferenceButton open={() => void openReferenceWindow("event", e.id, e.name, projectId)} />
    </ContextCard>
  );
}
