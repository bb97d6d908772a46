// The story's significant objects, and which of them still need paying off.
import { useEffect } from "react";
import { useWorkspaceStore } from "../manuscript/workspaceStore";
import { useCanonStore } from "./canonStore";
import { EntityListPage } from "./EntityListPage";
import { FeaturedImage } from "./FeaturedImage";
import { TimelineKnowledgePanel } from "./TimelineKnowledgePanel";
import type { ListEntry } from "./entityList";
import { AreaField, binder, InfoTip, SelectField, TextField } from "./fields";
import { type EntityFormProps, FormHeader, NameField } from "./FormHeader";
import { itemTypeChoice, linkItemToScenes, sceneChoices } from "./itemScenes";
import { type Item, ITEM_TYPES } from "./types";
import { useEntityEditor } from "./useEntityEditor";

const PLOT_GROUPS = ["Plot Items", "Items"];
const TYPE_OPTIONS: Array<readonly [string, string]> = [["", "None"], ...ITEM_TYPES];

export function itemEntries(items: Item[]): ListEntry[] {
  const plotted = items.some((i) => i.requires_resolution);
  return items.map((i) => {
    const label = ITEM_TYPES.find(([v]) => v === i.item_type)?.[1] ?? i.item_type;
    const entry: ListEntry = { id: i.id, name: i.name, subtitle: label || undefined };
    if (!plotted) return entry;
    entry.group = i.requires_resolution ? "Plot Items" : "Items";
    if (i.requires_resolution) {
      const resolved = i.resolved_in_scene_id !== null;
      entry.badge = resolved ? "Resolved" : "Unresolved";
      entry.badgeClass = `category-badge category-badge--${resolved ? "success" : "warning"}`;
    }
    return entry;
  });
}

export function ItemsPage() {
  const items = useCanonStore((s) => s.items);
  const chapters = useWorkspaceStore((s) => s.chapters);
  const scenes = useWorkspaceStore((s) => s.scenes);
  const page = useEntityEditor<Item>({
    storageKey: "entity-selected-items",
    list: items,
    load: (p) => useCanonStore.getState().loadItems(p),
    add: (p) => useCanonStore.getState().addItem(p, "New Item"),
    update: async (p, id, { id: _id, featured_image: _image, ...fields }) => {
      if (!(await useCanonStore.getState().updateItem(p, id, fields))) return false;
      try {
        const current = useWorkspaceStore.getState().scenes;
        const linked = [fields.introduced_in_scene_id, fields.resolved_in_scene_id];
        if (await linkItemToScenes(p, id, linked, current))
          await useWorkspaceStore.getState().loadWorkspace(p);
        return true;
      } catch (e) {
        // The item is saved; the page stays dirty so the link can be tried again.
        useCanonStore.setState({ error: e instanceof Error ? e.message : String(e) });
        return false;
      }
    },
    remove: (p, id) => useCanonStore.getState().deleteItem(p, id),
  });
  const { projectId } = page;
  useEffect(() => {
    if (projectId && useWorkspaceStore.getState().books.length === 0)
      void useWorkspaceStore.getState().loadWorkspace(projectId);
  }, [projectId]);
  const plotted = items.some((i) => i.requires_resolution);

  return (
    <EntityListPage
      title="Items"
      entries={itemEntries(items)}
      editor={page}
      addLabel="New Item"
      searchPlaceholder="Search items..."
      emptyState={{
        icon: "icon-diamond",
        description:
          "Items are the significant objects of your story: weapons, clues, artefacts, keys. " +
          "Tracking them lets the AI know what matters and what still needs resolving.",
        slug: "items",
      }}
      groupOrder={plotted ? PLOT_GROUPS : undefined}
    >
      {page.draft && (
        <>
          <ItemForm
            draft={page.draft}
            image={<FeaturedImage page={page} entityType="item" />}
            scenes={sceneChoices(chapters, scenes)}
            dirty={page.dirty}
            justCreated={page.justCreated}
            edit={page.edit}
            save={page.save}
          />
          <TimelineKnowledgePanel entityType="item" entityId={page.draft.id} />
        </>
      )}
    </EntityListPage>
  );
}

function ItemForm({
  draft,
  image,
  scenes,
  dirty,
  justCreated,
  edit,
  save,
}: EntityFormProps<Item> & { scenes: Array<[string, string]> }) {
  const bind = binder(draft, edit);
  const type = itemTypeChoice(draft.item_type);
  // A scene that is gone still shows, so the select never silently changes the stored id.
  const withUnknown = (id: string | null, none: string): Array<[string, string]> => {
    const known = id === null || scenes.some(([s]) => s === id);
    return [["", none], ...scenes, ...(known ? [] : [[id, "Unknown scene"] as [string, string]])];
  };
  return (
    <div className="entity-form">
      <FormHeader name={draft.name} dirty={dirty} save={save} />
      {image}
      <NameField draft={draft} justCreated={justCreated} edit={edit} placeholder="Item name" />
      <SelectField
        label="Type"
        value={type.select}
        options={TYPE_OPTIONS}
        onChange={(v) => edit({ item_type: v === "other" ? type.custom || "other" : v })}
      />
      {type.select === "other" && (
        <TextField
          label="Custom Type"
          value={type.custom}
          placeholder="e.g. Artifact, Token"
          onChange={(item_type) => edit({ item_type })}
        />
      )}
      <TextField label="Created Date" placeholder="In-story date or era" {...bind("created_date")} />
      <AreaField
        label="Description"
        rows={6}
        placeholder="What this item is, what it looks like..."
        {...bind("description")}
      />
      <AreaField
        label="Provenance"
        rows={3}
        placeholder="Origin, who created it, how it came to be..."
        info="The item's origin and chain of ownership, so the AI can answer questions like “Who had the dagger at the time of the murder?”"
        {...bind("provenance")}
      />
      <AreaField
        label="Significance"
        rows={3}
        placeholder="Why it matters to the story, symbolic meaning..."
        {...bind("significance")}
      />
      <h3 className="entity-form__section">
        Plot Resolution
        <InfoTip>
          For plot devices that must pay off. Unresolved items appear as reminders in the scene sidebars.
        </InfoTip>
      </h3>
      <label className="entity-field entity-field--check">
        <input
          type="checkbox"
          checked={draft.requires_resolution}
          onChange={(e) => edit({ requires_resolution: e.target.checked })}
        />
        Requires resolution
        <span className="entity-field__hint">
          Track this item as a plot device that needs to be resolved (clue, weapon, key, etc.)
        </span>
      </label>
      {draft.requires_resolution && (
        <>
          <SelectField
            label="Introduced in"
            value={draft.introduced_in_scene_id ?? ""}
            options={withUnknown(draft.introduced_in_scene_id, "Auto (first scene using this item)")}
            onChange={(v) => edit({ introduced_in_scene_id: v || null })}
          />
          <SelectField
            label="Resolved in"
            value={draft.resolved_in_scene_id ?? ""}
            options={withUnknown(draft.resolved_in_scene_id, "Not yet resolved")}
            onChange={(v) => edit({ resolved_in_scene_id: v || null })}
          />
          {draft.resolved_in_scene_id === null && (
            <p className="entity-field__hint entity-field__hint--warning">
              This item is unresolved — it will appear in scene context sidebars as a reminder
            </p>
          )}
        </>
      )}
    </div>
  );
}
