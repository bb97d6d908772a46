// The lore, rules and systems of the story's world.
import { openReferenceWindow } from "../shell/referenceWindows";
import { useCanonStore } from "./canonStore";
import { EntityListPage } from "./EntityListPage";
import { FeaturedImage } from "./FeaturedImage";
import { AreaField, binder, SelectField } from "./fields";
import { type EntityFormProps, FormHeader, NameField } from "./FormHeader";
import { type WorldEntry, WORLD_CATEGORIES } from "./types";
import { useEntityEditor } from "./useEntityEditor";

const CATEGORY_ORDER = WORLD_CATEGORIES.map(([value]) => value);

export function WorldBuildingPage() {
  const worldEntries = useCanonStore((s) => s.worldEntries);
  const page = useEntityEditor<WorldEntry>({
    storageKey: "entity-selected-worldbuilding",
    list: worldEntries,
    load: (p) => useCanonStore.getState().loadWorldEntries(p),
    add: (p) => useCanonStore.getState().addWorldEntry(p, "New Entry", "general"),
    update: (p, id, { id: _id, ...fields }) => useCanonStore.getState().updateWorldEntry(p, id, fields),
    remove: (p, id) => useCanonStore.getState().deleteWorldEntry(p, id),
  });
  const entries = worldEntries.map((w) => ({
    id: w.id,
    name: w.name,
    group: w.category,
    badge: w.category,
    badgeClass: "category-badge",
  }));
  const draft = page.draft;

  return (
    <EntityListPage
      title="World Building"
      entries={entries}
      editor={page}
      addLabel="New Entry"
      searchPlaceholder="Search world entries..."
      emptyState={{
        icon: "icon-planet",
        description:
          "World building captures the lore, rules and systems of your universe: magic, politics, culture and more. " +
          "The AI uses these entries to keep your world consistent.",
        slug: "world-building",
      }}
      groupOrder={CATEGORY_ORDER}
    >
      {draft && (
        <WorldForm
          draft={draft}
          image={<FeaturedImage page={page} entityType="world_entry" />}
          dirty={page.dirty}
          justCreated={page.justCreated}
          edit={page.edit}
          save={page.save}
          openReference={() =>
            page.projectId &&
            void openReferenceWindow("world_entry", draft.id, draft.name || "Untitled", page.projectId)
          }
        />
      )}
    </EntityListPage>
  );
}

function WorldForm({
  draft,
  image,
  dirty,
  justCreated,
  edit,
  save,
  openReference,
}: EntityFormProps<WorldEntry> & { openReference: () => void }) {
  const bind = binder(draft, edit);
  // A category the list does not know stays selectable as itself.
  const categories = WORLD_CATEGORIES.some(([v]) => v === draft.category)
    ? WORLD_CATEGORIES
    : [...WORLD_CATEGORIES, [draft.category, draft.category] as const];
  return (
    <div className="entity-form">
      <FormHeader name={draft.name} dirty={dirty} save={save}>
        {!justCreated && (
          <button type="button" className="button" title="Open in a reference window" onClick={openReference}>
            Open Reference ↗
          </button>
        )}
      </FormHeader>
      <div className="entity-form__row">
        <NameField draft={draft} justCreated={justCreated} edit={edit} placeholder="Entry name" />
        <SelectField label="Category" options={categories} {...bind("category")} />
      </div>
      <AreaField
        label="Content"
        rows={16}
        placeholder="World-building notes, rules, lore, definitions..."
        info={
          <>
            Write rules and lore clearly: <strong>Explicit constraints</strong> work better than vague
            descriptions. The AI retrieves this entry for scenes that touch your world's systems.
          </>
        }
        {...bind("content")}
      />
      {image}
    </div>
  );
}
