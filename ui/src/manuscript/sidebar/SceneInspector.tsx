// The inspector of the selected scene.
import { useEffect, useState } from "react";
import type { Scene } from "../types";
import { sceneFields, useWorkspaceStore } from "../workspaceStore";
import { openInEditor, projectId } from "../workspace/actions";
import { useCanonNames } from "../workspace/canonNames";
import {
  isFrontMatter,
  PAGE_TYPES,
  pageEstimate,
  parseList,
  SCENE_TYPES,
  statusLabel,
  synopsisOutdated,
} from "../workspace/rules";
import { TypeIcon } from "../workspace/TypeIcon";
import { SearchableMultiSelect } from "../../shell/widgets/SearchableMultiSelect";
import { introduceItemsInScene } from "../../world/itemScenes";
import { WriteWithAi } from "./WriteWithAi";
import { Details, EntityPicker } from "./inspectorParts";
import { Icon } from "../../shell/Icon";

function clearStale(id: string) {
  void useWorkspaceStore.getState().setSynopsisStale(projectId(), id, false);
}

async function saveScene(scene: Scene, fields: ReturnType<typeof sceneFields>) {
  const saved = await useWorkspaceStore.getState().updateScene(projectId(), scene.id, fields);
  if (saved)
    await introduceItemsInScene(projectId(), scene.id, parseList(scene.item_ids), parseList(fields.item_ids));
}

export function SceneInspector({ scene }: { scene: Scene }) {
  const chapter = useWorkspaceStore((s) => s.chapters.find((c) => c.id === scene.chapter_id));
  const locked = useWorkspaceStore((s) => (chapter ? s.isBookLockedById(chapter.book_id) : false));
  const viewMode = useWorkspaceStore((s) => s.viewMode);
  const canon = useCanonNames();
  const [fields, setFields] = useState(sceneFields(scene));
  const [changed, setChanged] = useState(false);
  const [tagText, setTagText] = useState("");
  useEffect(() => {
    setFields(sceneFields(scene));
    setChanged(false);
  }, [scene]);
  const frontMatter = chapter ? isFrontMatter(chapter) : false;
  const types = frontMatter ? PAGE_TYPES : SCENE_TYPES;
  const edit = (patch: Partial<ReturnType<typeof sceneFields>>) => {
    setFields({ ...fields, ...patch });
    setChanged(true);
  };
  const tags = parseList(fields.tags);
  const addTag = () => {
    const t = tagText.trim();
    if (t && !tags.includes(t)) edit({ tags: JSON.stringify([...tags, t]) });
    setTagText("");
  };
  const label = statusLabel(scene.status);
  const next = scene.status === "clean" ? "draft" : "clean";
  return (
    <div className="inspector" aria-label="Scene inspector">
      <header className="inspector__header">
        <h2>Scene</h2>
        {locked && (
          <span className="inspector__lock" title="Book is locked">
            <Icon name="lock" size={14} />
          </span>
        )}
        {changed && !locked && (
          <button
            type="button"
            className="button button--primary button--small"
            onClick={() => {
              setChanged(false);
              void saveScene(scene, fields);
            }}
          >
            Save
          </button>
        )}
      </header>
      <Details
        rows={[
          ["Words", scene.word_count.toLocaleString()],
          ["Est. Pages", pageEstimate(scene.word_count)],
        ]}
      />
      <button
        type="button"
        className="badge"
        title={
          locked
            ? "Book is locked"
            : scene.status === "clean"
              ? `${label} — click to set to Draft`
              : `${label} — click to mark Reviewed`
        }
        onClick={() =>
          !locked && void useWorkspaceStore.getState().updateSceneStatus(projectId(), scene.id, next)
        }
      >
        {label}
      </button>
      <div className="field">
        <span className="field__label">{frontMatter ? "Page Type" : "Scene Type"}</span>
        <div className="type-grid">
          {types.map((t) => (
            <button
              key={t.value}
              type="button"
              className="chip"
              aria-pressed={fields.scene_type === t.value}
              disabled={locked}
              onClick={() => edit({ scene_type: t.value })}
            >
              <TypeIcon name={t.icon} /> {t.label}
            </button>
          ))}
        </div>
      </div>
      {!frontMatter && (
        <>
          <label className="field">
            <span className="field__label">Summary</span>
            {viewMode === "board" && locked ? (
              <span className="muted">Book is locked</span>
            ) : (
              <textarea
                className="input"
                rows={6}
                placeholder="What happens in this scene..."
                value={fields.synopsis}
                disabled={locked}
                onChange={(e) => edit({ synopsis: e.target.value })}
              />
            )}
          </label>
          {synopsisOutdated(scene) && (
            <p className="banner">
              Prose edited. Is summary up to date?{" "}
              <button
                type="button"
                className="icon-button"
                title="Dismiss"
                aria-label="Dismiss"
                onClick={() => clearStale(scene.id)}
              >
                ×
              </button>
            </p>
          )}
          {!locked && scene.word_count > 0 && (
            <WriteWithAi
              type="scene"
              id={scene.id}
              onText={async (text) => {
                edit({ synopsis: text });
                await useWorkspaceStore
                  .getState()
                  .updateScene(projectId(), scene.id, { ...sceneFields(scene), synopsis: text });
                setChanged(false);
              }}
            />
          )}
          <div className="field">
            <span className="field__label">Tags</span>
            <div className="row row--wrap">
              {tags.map((t) => (
                <span key={t} className="tag">
                  {t}{" "}
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={`Remove ${t}`}
                    disabled={locked}
                    onClick={() => edit({ tags: JSON.stringify(tags.filter((x) => x !== t)) })}
                  >
                    ×
                  </button>
                </span>
              ))}
              <input
                className="input"
                placeholder="Add tag..."
                value={tagText}
                disabled={locked}
                onChange={(e) => setTagText(e.target.value)}
                onBlur={addTag}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === ",") {
                    e.preventDefault();
                    addTag();
                  } else if (e.key === "Backspace" && tagText === "" && tags.length > 0)
                    edit({ tags: JSON.stringify(tags.slice(0, -1)) });
                }}
              />
            </div>
          </div>
          <EntityPicker
            label="POV Character"
            value={fields.pov_character_id}
            options={canon.characters}
            disabled={locked}
            onChange={(id) => edit({ pov_character_id: id })}
          />
          <EntityPicker
            label="Location"
            value={fields.location_id}
            options={canon.locations}
            disabled={locked}
            onChange={(id) => edit({ location_id: id })}
          />
          <EntityPicker
            label="Event"
            value={fields.event_id}
            options={canon.events}
            disabled={locked}
            onChange={(id) => edit({ event_id: id })}
          />
          {fields.event_id && (
            <label className="field">
              <span className="field__label">Position</span>
              <select
                className="input"
                value={fields.event_position}
                disabled={locked}
                onChange={(e) => edit({ event_position: e.target.value })}
              >
                <option value="before">Before</option>
                <option value="during">During</option>
                <option value="after">After</option>
              </select>
            </label>
          )}
        </>
      )}
      {!frontMatter && (
        <>
          <div className="field">
            <span className="field__label">Characters in Scene</span>
            <SearchableMultiSelect
              label="Characters in Scene"
              options={canon.characters.map((c) => ({ value: c.id, label: c.name }))}
              selected={parseList(fields.character_ids)}
              placeholder="Search characters..."
              disabled={locked}
              onChange={(ids) => edit({ character_ids: JSON.stringify(ids) })}
            />
          </div>
          <div className="field">
            <span className="field__label">Items in Scene</span>
            <SearchableMultiSelect
              label="Items in Scene"
              options={canon.items.map((i) => ({ value: i.id, label: i.name }))}
              selected={parseList(fields.item_ids)}
              placeholder="Search items..."
              disabled={locked}
              onChange={(ids) => edit({ item_ids: JSON.stringify(ids) })}
            />
          </div>
        </>
      )}
      <footer className="row">
        <button
          type="button"
          className="button"
          onClick={() => openInEditor({ type: "scene", id: scene.id })}
        >
          Open in Editor
        </button>
      </footer>
    </div>
  );
}
