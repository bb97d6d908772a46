// "Scene Context": the scene's location, characters, items, timeline event and
// point of view, each shown as cards or changed in its editor.
import { type ReactNode, useState } from "react";
import { SearchableMultiSelect } from "../../../shell/widgets/SearchableMultiSelect";
import { useCanonStore } from "../../../world/canonStore";
import { introduceItemsInScene } from "../../../world/itemScenes";
import { useTimelineSnapshot } from "../../../world/timelineSnapshot";
import type { Scene, SceneFields } from "../../types";
import { parseList } from "../../workspace/rules";
import { sceneFields, useWorkspaceStore } from "../../workspaceStore";
import { CharacterCard, EventCard, ItemCard, LocationCard } from "./EntityCards";

type Props = { projectId: string; scene: Scene; baseDir: string | null };

function Group({
  title,
  empty,
  editor,
  children,
}: {
  title: string;
  empty: string;
  editor: ReactNode;
  children: ReactNode[];
}) {
  const [editing, setEditing] = useState(false);
  const shown = children.filter(Boolean);
  return (
    <div className="context-group">
      <div className="context-group__header">
        <h4>{title}</h4>
        <button
          type="button"
          className="link"
          title={editing ? "Done" : "Edit"}
          onClick={() => setEditing(!editing)}
        >
          {editing ? "Done" : "Edit"}
        </button>
      </div>
      {editing ? editor : shown.length > 0 ? shown : <p className="context-group__empty">{empty}</p>}
    </div>
  );
}

function Choice({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: string | null;
  options: { id: string; name: string }[];
  onChange: (id: string | null) => void;
}) {
  return (
    <select aria-label={label} value={value ?? ""} onChange={(e) => onChange(e.target.value || null)}>
      <option value="">None</option>
      {options.map((o) => (
        <option key={o.id} value={o.id}>
          {o.name || "Untitled"}
        </option>
      ))}
    </select>
  );
}

export function SceneAssignments({ projectId, scene, baseDir }: Props) {
  const characters = useCanonStore((s) => s.characters);
  const locations = useCanonStore((s) => s.locations);
  const items = useCanonStore((s) => s.items);
  const events = useTimelineSnapshot((s) => s.events);
  const timelines = useTimelineSnapshot((s) => s.timelines);
  const characterIds = parseList(scene.character_ids);
  const itemIds = parseList(scene.item_ids);

  // One field replaced, every other as stored; the stores take it at once.
  const assign = (patch: Partial<SceneFields>) =>
    useWorkspaceStore.getState().updateScene(projectId, scene.id, { ...sceneFields(scene), ...patch });

  const location = locations.find((l) => l.id === scene.location_id);
  const event = events.find((e) => e.id === scene.event_id);
  const pov = scene.pov_character_id ? characters.find((c) => c.id === scene.pov_character_id) : undefined;
  const common = { projectId, baseDir };

  return (
    <>
      <Group
        title="Location"
        empty="No location assigned"
        editor={
          <Choice
            label="Location"
            value={scene.location_id}
            options={locations}
            onChange={(id) => void assign({ location_id: id })}
          />
        }
      >
        {[location && <LocationCard key={location.id} {...common} location={location} />]}
      </Group>
      <Group
        title={`Characters (${characterIds.length})`}
        empty="No characters assigned"
        editor={
          <SearchableMultiSelect
            label="Characters"
            options={characters.map((c) => ({ value: c.id, label: c.name }))}
            selected={characterIds}
            placeholder="Search characters..."
            onChange={(ids) => void assign({ character_ids: JSON.stringify(ids) })}
          />
        }
      >
        {characterIds.map((id) => {
          const c = characters.find((x) => x.id === id);
          return (
            c && (
              <CharacterCard
                key={id}
                {...common}
                character={c}
                sceneEventId={scene.event_id}
                events={events}
              />
            )
          );
        })}
      </Group>
      <Group
        title={`Items (${itemIds.length})`}
        empty="No items assigned"
        editor={
          <SearchableMultiSelect
            label="Items"
            options={items.map((i) => ({ value: i.id, label: i.name }))}
            selected={itemIds}
            placeholder="Search items..."
            onChange={async (ids) => {
              if (await assign({ item_ids: JSON.stringify(ids) }))
                await introduceItemsInScene(projectId, scene.id, itemIds, ids);
            }}
          />
        }
      >
        {itemIds.map((id) => {
          const i = items.find((x) => x.id === id);
          return i && <ItemCard key={id} {...common} item={i} />;
        })}
      </Group>
      <Group
        title="Timeline Event"
        empty="No event assigned"
        editor={
          <Choice
            label="Timeline Event"
            value={scene.event_id}
            options={events}
            onChange={(id) => void assign({ event_id: id })}
          />
        }
      >
        {[
          event && (
            <EventCard
              key={event.id}
              projectId={projectId}
              event={event}
              position={scene.event_position}
              timeline={timelines.find((t) => t.id === event.timeline_id)}
            />
          ),
        ]}
      </Group>
      <Group
        title="POV Character"
        empty="None set"
        editor={
          <Choice
            label="POV Character"
            value={scene.pov_character_id}
            options={characters}
            onChange={(id) => void assign({ pov_character_id: id })}
          />
        }
      >
        {[scene.pov_character_id && <p key="pov">{pov ? pov.name : "Unknown"}</p>]}
      </Group>
    </>
  );
}
