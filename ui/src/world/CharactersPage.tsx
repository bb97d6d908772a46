// The cast of the story: who they are, how they speak and how they change.
import type { ReactNode } from "react";
import { useCanonStore } from "./canonStore";
import { EntityListPage } from "./EntityListPage";
import { FeaturedImage } from "./FeaturedImage";
import { CharacterRelationshipsPanel } from "./CharacterRelationshipsPanel";
import { TimelineKnowledgePanel } from "./TimelineKnowledgePanel";
import { AreaField, binder, PillInput, SelectField } from "./fields";
import { type EntityFormProps, FormHeader, NameField } from "./FormHeader";
import { CHARACTER_ROLES, type Character } from "./types";
import { useEntityEditor } from "./useEntityEditor";

const ROLE_ORDER = CHARACTER_ROLES.map(([value]) => value);

export function CharactersPage() {
  const characters = useCanonStore((s) => s.characters);
  const page = useEntityEditor<Character>({
    storageKey: "entity-selected-characters",
    list: characters,
    load: (p) => useCanonStore.getState().loadCharacters(p),
    add: (p) => useCanonStore.getState().addCharacter(p, "New Character", "supporting"),
    update: (p, id, { id: _id, featured_image: _image, ...fields }) =>
      useCanonStore.getState().updateCharacter(p, id, fields),
    remove: (p, id) => useCanonStore.getState().deleteCharacter(p, id),
  });
  const entries = characters.map((c) => ({
    id: c.id,
    name: c.name,
    group: c.role,
    badge: c.role,
    badgeClass: `role-badge role-badge--${c.role}`,
  }));

  return (
    <EntityListPage
      title="Characters"
      entries={entries}
      editor={page}
      addLabel="New Character"
      searchPlaceholder="Search characters..."
      emptyState={{
        icon: "icon-characters",
        description:
          "Characters are the heart of your story, each with a role, a backstory and a speaking style. " +
          "The AI uses them to write consistent, in-character prose.",
        slug: "characters",
      }}
      groupOrder={ROLE_ORDER}
    >
      {page.draft && (
        <>
          <CharacterForm
            draft={page.draft}
            image={<FeaturedImage page={page} entityType="character" />}
            dirty={page.dirty}
            justCreated={page.justCreated}
            edit={page.edit}
            save={page.save}
          />
          <CharacterRelationshipsPanel characterId={page.draft.id} />
          <TimelineKnowledgePanel entityType="character" entityId={page.draft.id} />
        </>
      )}
    </EntityListPage>
  );
}

type TextKey = { [K in keyof Character]: Character[K] extends string ? K : never }[keyof Character];

function CharacterForm({ draft, image, dirty, justCreated, edit, save }: EntityFormProps<Character>) {
  const bind = binder(draft, edit);
  const area = (label: string, field: TextKey, rows: number, placeholder: string, info?: ReactNode) => (
    <AreaField label={label} info={info} rows={rows} placeholder={placeholder} {...bind(field)} />
  );

  return (
    <div className="entity-form">
      <FormHeader name={draft.name} dirty={dirty} save={save} />
      {image}
      <div className="entity-form__row">
        <NameField draft={draft} justCreated={justCreated} edit={edit} placeholder="Character name" />
        <SelectField label="Role" options={CHARACTER_ROLES} {...bind("role")} />
      </div>
      <PillInput
        label="Aliases"
        info="Other names this character goes by (nicknames, titles, surnames). The AI uses them to recognise the character in your text."
        placeholder="Type an alias and press Enter"
        {...bind("aliases")}
      />
      <h3 className="entity-form__section">Profile</h3>
      {area(
        "Description",
        "description",
        16,
        "Overview — identity, function, role in the story, secrets, anything that doesn't fit the structured fields...",
      )}
      {area("Appearance", "appearance", 8, "Physical appearance, distinguishing features...")}
      {area("Personality", "personality", 8, "Traits, temperament, quirks...")}
      {area(
        "Speaking Style",
        "speaking_style",
        8,
        "Voice patterns, vocabulary, mannerisms, example lines...",
        <>
          How this character talks: rhythm, vocabulary, verbal habits.{" "}
          <strong>Include 2–3 example lines of dialogue.</strong>
        </>,
      )}
      <div className="entity-form__row">
        {area("Strengths", "strengths", 8, "Capabilities, skills, advantages...")}
        {area("Weaknesses", "weaknesses", 8, "Flaws, blind spots, vulnerabilities...")}
      </div>
      <h3 className="entity-form__section">Backstory &amp; Arc</h3>
      {area("Backstory", "backstory", 8, "Origin, history, formative events...")}
      {area(
        "Motivations & Beliefs",
        "goals",
        8,
        "What drives them, core beliefs, worldview, desires...",
        "What drives this character, what they fear and how they see the world. The AI uses this for in-character decisions and dialogue.",
      )}
      {area(
        "Arc & Themes",
        "arc_notes",
        8,
        "Character development arc, thematic function in the story...",
        "How this character changes over the story and which themes they embody.",
      )}
    </div>
  );
}
