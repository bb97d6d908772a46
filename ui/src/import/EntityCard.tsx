// One character, location, item or event under review.
import { useImportStore } from "./importStore";
import { countOf } from "../shell/plural";
import { MergeMenu } from "./MergeMenu";
import { Switch } from "./Switch";
import type { CardKind, ReviewCharacter, ReviewItem, ReviewLocation } from "./types";

type Props = { kind: CardKind; index: number };

const UPDATE = {
  characters: ["updateCharacterName", "updateCharacterDescription"],
  locations: ["updateLocationName", "updateLocationDescription"],
  items: ["updateItemName", "updateItemDescription"],
  events: ["updateEventName", "updateEventDescription"],
} as const;

export function EntityCard({ kind, index }: Props) {
  const list = useImportStore((s) => s[kind]);
  const entity = list[index];
  if (!entity) return null;
  const store = useImportStore.getState();
  const [updateName, updateDescription] = UPDATE[kind];
  const badge =
    kind === "characters"
      ? (entity as ReviewCharacter).role
      : kind === "locations"
        ? (entity as ReviewLocation).location_type
        : kind === "items"
          ? (entity as ReviewItem).item_type
          : "";
  const mentions = kind === "events" ? null : (entity as ReviewCharacter).mentions;

  return (
    <article
      className={`import-card${entity.accepted ? "" : " import-card--rejected"}`}
      aria-label={entity.name}
      data-testid="import-card"
    >
      <div className="import-card__header">
        <Switch
          on={entity.accepted}
          label={`Accept ${entity.name}`}
          onToggle={() => store.toggleEntityAccepted(kind, index)}
        />
        <input
          className="input import-card__name"
          aria-label="Name"
          value={entity.name}
          onChange={(e) => store[updateName](index, e.target.value)}
        />
        {badge && <span className="badge import-card__badge">{badge}</span>}
        {mentions !== null && <span className="import-card__mentions">{countOf(mentions, "mention")}</span>}
        {entity.accepted && list.length > 1 && (
          <MergeMenu
            entities={list}
            own={index}
            onChoose={(into) => store.mergeEntityInto(kind, index, into)}
          />
        )}
      </div>
      {entity.accepted && (
        <div className="import-card__body">
          <textarea
            className="input import-card__description"
            rows={2}
            aria-label="Description"
            placeholder="Description…"
            value={entity.description}
            onChange={(e) => store[updateDescription](index, e.target.value)}
          />
          {kind === "characters" && (entity as ReviewCharacter).aliases.length > 0 && (
            <ul className="import-card__aliases" aria-label="Aliases">
              {(entity as ReviewCharacter).aliases.map((alias, i) => (
                <li key={`${alias}-${i}`} className="import-chip">
                  {alias}
                  <button
                    type="button"
                    className="import-chip__remove"
                    title="Remove alias"
                    aria-label={`Remove alias ${alias}`}
                    onClick={() => store.removeCharacterAlias(index, i)}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
          )}
          {kind === "items" && (entity as ReviewItem).significance && (
            <p className="import-card__significance">{(entity as ReviewItem).significance}</p>
          )}
        </div>
      )}
    </article>
  );
}
