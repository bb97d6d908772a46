// Under a character's form: who this character is bound to, and in which way.
// Each card reads from this character's side; the arrow cycles the direction.
import { useEffect, useRef, useState } from "react";
import { ConfirmDialog } from "../shell/ConfirmDialog";
import { useFocusNext } from "../shell/focus/useFocusNext";
import { useRefocusAfterDelete } from "../shell/focus/useRefocusAfterDelete";
import { useProjectStore } from "../store/projectStore";
import { useCanonStore } from "./canonStore";
import { RELATIONSHIP_TYPES, relationshipColor, relationshipSentence } from "./relationshipTypes";
import type { Relationship } from "./types";
import { type Direction, directionFrom, useCharacterRelationships } from "./useCharacterRelationships";

const ARROWS: Record<Direction, string> = { mutual: "⟷", outgoing: "⟶", incoming: "⟵" };

export function CharacterRelationshipsPanel({ characterId }: { characterId: string }) {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const characters = useCanonStore((s) => s.characters);
  const panel = useCharacterRelationships(projectId, characterId);
  const [editing, setEditing] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Relationship | null>(null);
  const [adding, setAdding] = useState(false);

  useEffect(() => {
    setEditing(null);
    setConfirming(null);
    setAdding(false);
  }, [characterId]);

  // Each press swaps the pressed control for another (a card for its editor,
  // the editor back, the add link for its form): the focus goes on in what
  // took its place rather than back to the menu bar.
  const section = useRef<HTMLElement>(null);
  const focusNext = useFocusNext(section);
  const refocusAfter = useRefocusAfterDelete(panel.relationships, section, ":scope > .link");
  const card = (id: string) => `[data-entry-id="${id}"]`;

  const otherOf = (rel: Relationship) => {
    const outgoing = rel.character_a_id === characterId;
    const id = outgoing ? rel.character_b_id : rel.character_a_id;
    const name = outgoing ? rel.character_b_name : rel.character_a_name;
    return name || characters.find((c) => c.id === id)?.name || "?";
  };
  const related = new Set(panel.relationships.flatMap((r) => [r.character_a_id, r.character_b_id]));
  const candidates = characters.filter((c) => c.id !== characterId && !related.has(c.id));

  return (
    <section className="relationship-panel" aria-label="Relationships" ref={section}>
      <h3 className="entity-form__section">Relationships</h3>
      {panel.relationships.length === 0 && !adding && (
        <p className="relationship-panel__empty">No relationships yet. Connect this character to others.</p>
      )}
      {panel.relationships.map((rel) =>
        editing === rel.id ? (
          <RelationshipEditCard
            key={rel.id}
            rel={rel}
            arrow={ARROWS[directionFrom(rel, characterId)]}
            onCycle={() => void panel.cycleDirection(rel)}
            onSave={async (type, label) => {
              if (!(await panel.update(rel, type, label))) return;
              focusNext(card(rel.id));
              setEditing(null);
            }}
            onCancel={() => {
              focusNext(card(rel.id));
              setEditing(null);
            }}
          />
        ) : (
          <article
            key={rel.id}
            className="relationship-card"
            title={relationshipSentence(rel)}
            data-entry-id={rel.id}
          >
            <span className="relationship-card__dot" style={{ background: relationshipColor(rel.type) }} />
            <div className="relationship-card__body">
              <div className="relationship-card__who">
                <span style={{ color: relationshipColor(rel.type) }}>
                  {ARROWS[directionFrom(rel, characterId)]}
                </span>{" "}
                {otherOf(rel)}
              </div>
              <div className="relationship-card__what">{rel.label || rel.type}</div>
            </div>
            <button
              type="button"
              className="link"
              onClick={() => {
                focusNext(card(rel.id));
                setEditing(rel.id);
              }}
            >
              Edit
            </button>
            <button type="button" className="link" onClick={() => setConfirming(rel)}>
              Del
            </button>
          </article>
        ),
      )}
      {adding ? (
        <RelationshipAddForm
          candidates={candidates}
          onAdd={(otherId, type, label) => panel.add(otherId, type, label)}
          onClose={() => {
            focusNext(":scope > .link");
            setAdding(false);
          }}
        />
      ) : (
        <button
          type="button"
          className="link"
          onClick={() => {
            focusNext(".relationship-panel__form");
            setAdding(true);
          }}
        >
          + Add Relationship
        </button>
      )}
      {confirming && (
        <ConfirmDialog
          title="Delete relationship?"
          message={`Are you sure you want to delete the ${confirming.type} relationship with "${otherOf(confirming)}"? This cannot be undone.`}
          onCancel={() => setConfirming(null)}
          onConfirm={async () => {
            const rel = confirming;
            setConfirming(null);
            refocusAfter(rel.id, panel.relationships);
            if (await panel.remove(rel.id)) setEditing((id) => (id === rel.id ? null : id));
          }}
        />
      )}
    </section>
  );
}

function TypeSelect({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <select aria-label="Type" value={value} onChange={(e) => onChange(e.target.value)}>
      {RELATIONSHIP_TYPES.map((t) => (
        <option key={t.value} value={t.value}>
          {t.label}
        </option>
      ))}
    </select>
  );
}

type EditProps = {
  rel: Relationship;
  arrow: string;
  onCycle: () => void;
  onSave: (type: string, label: string) => void;
  onCancel: () => void;
};

function RelationshipEditCard({ rel, arrow, onCycle, onSave, onCancel }: EditProps) {
  const [type, setType] = useState(rel.type);
  const [label, setLabel] = useState(rel.label);
  return (
    <article className="relationship-card relationship-card--editing" data-entry-id={rel.id}>
      <div className="row">
        <span>Direction</span>
        <button
          type="button"
          className="button button--small"
          title="Click to cycle: ⟷ ⟶ ⟵"
          style={{ color: relationshipColor(rel.type) }}
          onClick={onCycle}
        >
          {arrow}
        </button>
      </div>
      <TypeSelect value={type} onChange={setType} />
      <input type="text" placeholder="Label" value={label} onChange={(e) => setLabel(e.target.value)} />
      <div className="row">
        <button
          type="button"
          className="button button--small button--primary"
          onClick={() => onSave(type, label)}
        >
          Save
        </button>
        <button type="button" className="button button--small" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </article>
  );
}

type AddProps = {
  candidates: readonly { id: string; name: string }[];
  onAdd: (otherId: string, type: string, label: string) => Promise<boolean>;
  onClose: () => void;
};

function RelationshipAddForm({ candidates, onAdd, onClose }: AddProps) {
  const [otherId, setOtherId] = useState("");
  const [type, setType] = useState("ally");
  const [label, setLabel] = useState("");
  const close = () => {
    setOtherId("");
    setType("ally");
    setLabel("");
    onClose();
  };
  return (
    <div className="relationship-panel__form">
      <select aria-label="Character" value={otherId} onChange={(e) => setOtherId(e.target.value)}>
        <option value="">Select character...</option>
        {candidates.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name || "Untitled"}
          </option>
        ))}
      </select>
      <TypeSelect value={type} onChange={setType} />
      <input
        type="text"
        placeholder="Label (optional)"
        value={label}
        onChange={(e) => setLabel(e.target.value)}
      />
      <div className="row">
        <button
          type="button"
          className="button button--small button--primary"
          disabled={!otherId}
          onClick={async () => {
            if (await onAdd(otherId, type, label)) close();
          }}
        >
          Add
        </button>
        <button type="button" className="button button--small" onClick={close}>
          Cancel
        </button>
      </div>
    </div>
  );
}
