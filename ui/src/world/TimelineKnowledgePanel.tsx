// What an entity knows, or how it changes, at each timeline event.
import { useEffect, useRef, useState } from "react";
import { useFocusNext } from "../shell/focus/useFocusNext";
import { useRefocusAfterDelete } from "../shell/focus/useRefocusAfterDelete";
import { useProjectStore } from "../store/projectStore";
import { InfoTip } from "./fields";
import { buildKnowledgeEventOptions } from "./knowledgeOptions";
import { useTimelineSnapshot } from "./timelineSnapshot";
import { DEFAULT_TIMELINE_COLOR, type KnowledgeEntry } from "./timelineTypes";
import { useKnowledgeEntries } from "./useKnowledgeEntries";

type Props = { entityType: "character" | "location" | "item"; entityId: string };

export function TimelineKnowledgePanel({ entityType, entityId }: Props) {
  const projectId = useProjectStore((s) => s.activeProject?.project_id ?? null);
  const timelines = useTimelineSnapshot((s) => s.timelines);
  const events = useTimelineSnapshot((s) => s.events);
  const knowledge = useKnowledgeEntries(projectId, entityType, entityId);
  const [adding, setAdding] = useState(false);
  const [eventId, setEventId] = useState("");
  const [text, setText] = useState("");
  const [editing, setEditing] = useState<string | null>(null);
  const [editText, setEditText] = useState("");

  useEffect(() => {
    if (projectId && useTimelineSnapshot.getState().timelines.length === 0)
      void useTimelineSnapshot.getState().load(projectId);
  }, [projectId]);

  useEffect(() => {
    setAdding(false);
    setEditing(null);
  }, [entityId]);

  // The keyboard's focus goes on in what replaced the pressed control.
  const section = useRef<HTMLElement>(null);
  const focusNext = useFocusNext(section);
  const refocusAfter = useRefocusAfterDelete(knowledge.entries, section, ":scope > .link");
  const card = (id: string) => `[data-entry-id="${id}"]`;

  const closeForm = () => {
    focusNext(":scope > .link");
    setAdding(false);
    setEventId("");
    setText("");
  };
  const options = buildKnowledgeEventOptions(timelines, events, knowledge.entries);
  const badge = (entry: KnowledgeEntry) => {
    const timeline = timelines.find((t) => t.id === entry.timeline_id);
    const prefix = timelines.length > 1 && entry.timeline_name ? `${entry.timeline_name} / ` : "";
    return {
      color: timeline?.color || DEFAULT_TIMELINE_COLOR,
      text: prefix + (entry.event_name || "Unknown Event"),
    };
  };

  return (
    <section className="knowledge-panel" aria-label="Timeline Knowledge" ref={section}>
      <h3 className="entity-form__section">
        Timeline Knowledge{" "}
        <InfoTip>
          Record what this entity knows, or how it changes, at each timeline event. The AI uses this for
          timeline-aware answers: a character won't refer to information they haven't learned yet, and a
          location is described differently before and after it was destroyed.
        </InfoTip>
      </h3>
      {knowledge.entries.length === 0 && !adding && (
        <p className="knowledge-panel__empty">
          No knowledge entries yet. Add what this entity knows or how it changes at each event.
        </p>
      )}
      {knowledge.entries.map((entry) => {
        const { color, text: label } = badge(entry);
        return (
          <article key={entry.id} className="knowledge-card" data-entry-id={entry.id}>
            <header className="knowledge-card__header">
              <span className="knowledge-card__badge" style={{ borderColor: color, color }}>
                {label}
              </span>
              <button
                type="button"
                className="link"
                onClick={() => {
                  setEditing(entry.id);
                  setEditText(entry.content);
                }}
              >
                Edit
              </button>
              <button
                type="button"
                className="link"
                onClick={() => {
                  refocusAfter(entry.id, knowledge.entries);
                  void knowledge.remove(entry.id);
                }}
              >
                Del
              </button>
            </header>
            {editing === entry.id ? (
              <div className="knowledge-card__editor">
                <textarea rows={3} value={editText} onChange={(e) => setEditText(e.target.value)} />
                <div className="row">
                  <button
                    type="button"
                    className="button button--small"
                    onClick={async () => {
                      const trimmed = editText.trim();
                      if (!trimmed) return;
                      if (!(await knowledge.update(entry.id, trimmed))) return;
                      focusNext(card(entry.id));
                      setEditing(null);
                    }}
                  >
                    Save
                  </button>
                  <button
                    type="button"
                    className="button button--small"
                    onClick={() => {
                      focusNext(card(entry.id));
                      setEditing(null);
                    }}
                  >
                    Cancel
                  </button>
                </div>
              </div>
            ) : (
              <p className="knowledge-card__content">{entry.content}</p>
            )}
          </article>
        );
      })}
      {adding ? (
        <div className="knowledge-panel__form">
          <select aria-label="Event" value={eventId} onChange={(e) => setEventId(e.target.value)}>
            <option value="">Select an event...</option>
            {options.map((o) => (
              <option key={o.value} value={o.value} disabled={o.disabled}>
                {/* Leading spaces would collapse in an option; the depth must show. */}
                {o.label.replace(/^ +/, (lead) => "\u00a0".repeat(lead.length))}
              </option>
            ))}
          </select>
          <textarea
            rows={3}
            placeholder="What does this entity know/change at this event?"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <div className="row">
            <button
              type="button"
              className="button button--small button--primary"
              disabled={!eventId || !text.trim()}
              onClick={async () => {
                if (await knowledge.add(eventId, text.trim())) closeForm();
              }}
            >
              Add
            </button>
            <button type="button" className="button button--small" onClick={closeForm}>
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <button
          type="button"
          className="link"
          onClick={() => {
            focusNext(".knowledge-panel__form");
            setAdding(true);
          }}
        >
          + Add Knowledge
        </button>
      )}
    </section>
  );
}
