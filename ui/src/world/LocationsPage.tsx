// Where the story happens, as a tree of places within places.
import { useCanonStore } from "./canonStore";
import { buildLocationTree } from "./entityList";
import { EntityListPage } from "./EntityListPage";
import { FeaturedImage } from "./FeaturedImage";
import { TimelineKnowledgePanel } from "./TimelineKnowledgePanel";
import { AreaField, binder, PillInput, SelectField, TextField } from "./fields";
import { type EntityFormProps, FormHeader, NameField } from "./FormHeader";
import type { Location } from "./types";
import { useEntityEditor } from "./useEntityEditor";

export function LocationsPage() {
  const locations = useCanonStore((s) => s.locations);
  const page = useEntityEditor<Location>({
    storageKey: "entity-selected-locations",
    list: locations,
    load: (p) => useCanonStore.getState().loadLocations(p),
    add: (p) => useCanonStore.getState().addLocation(p, "New Location"),
    update: (p, id, { id: _id, featured_image: _image, ...fields }) =>
      useCanonStore.getState().updateLocation(p, id, fields),
    remove: (p, id) => useCanonStore.getState().deleteLocation(p, id),
  });
  const entries = buildLocationTree(locations).map(({ location, label }) => ({
    id: location.id,
    name: label,
    subtitle: location.location_type || undefined,
  }));

  return (
    <EntityListPage
      title="Locations"
      entries={entries}
      editor={page}
      addLabel="New Location"
      searchPlaceholder="Search locations..."
      emptyState={{
        icon: "icon-location",
        description:
          "Locations are where your story happens. Give each one a description, a mood and sensory details, " +
          "and the AI uses them to bring your scenes to life.",
        slug: "locations",
      }}
    >
      {page.draft && (
        <>
          <LocationForm
            draft={page.draft}
            image={<FeaturedImage page={page} entityType="location" />}
            others={locations.filter((l) => l.id !== page.draft!.id)}
            dirty={page.dirty}
            justCreated={page.justCreated}
            edit={page.edit}
            save={page.save}
          />
          <TimelineKnowledgePanel entityType="location" entityId={page.draft.id} />
        </>
      )}
    </EntityListPage>
  );
}

function LocationForm({
  draft,
  image,
  others,
  dirty,
  justCreated,
  edit,
  save,
}: EntityFormProps<Location> & { others: Location[] }) {
  const bind = binder(draft, edit);
  const parents: Array<[string, string]> = [
    ["", "None (top level)"],
    ...others.map((l): [string, string] => [l.id, l.name]),
  ];
  return (
    <div className="entity-form">
      <FormHeader name={draft.name} dirty={dirty} save={save} />
      {image}
      <div className="entity-form__row">
        <NameField draft={draft} justCreated={justCreated} edit={edit} placeholder="Location name" />
        <TextField
          label="Type"
          placeholder="e.g. Settlement, Region, Room, City"
          {...bind("location_type")}
        />
      </div>
      <PillInput
        label="Aliases"
        info="Other names for this place (room numbers, nicknames). The AI uses them to recognise it in your text."
        placeholder="Type an alias and press Enter"
        {...bind("aliases")}
      />
      <SelectField
        label="Parent Location"
        value={draft.parent_id ?? ""}
        options={parents}
        onChange={(id) => edit({ parent_id: id === "" ? null : id })}
      />
      <AreaField
        label="Description"
        rows={6}
        placeholder="What this place looks like, its layout, key features..."
        {...bind("description")}
      />
      <AreaField
        label="Mood & Atmosphere"
        rows={3}
        placeholder="The feeling of being here — tension, warmth, desolation..."
        info="The emotional tone the AI draws on when writing here: ‘oppressive and claustrophobic’ reads very differently from ‘warm and inviting’."
        {...bind("mood")}
      />
      <AreaField
        label="Sensory Details"
        rows={3}
        placeholder="Sounds, smells, textures, temperatures..."
        info="Concrete details the AI weaves into scene descriptions."
        {...bind("sensory")}
      />
      <AreaField
        label="History"
        rows={4}
        placeholder="Origin, past events, significance to the story..."
        {...bind("history")}
      />
    </div>
  );
}
