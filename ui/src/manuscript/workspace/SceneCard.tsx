// One scene on the board: number, type, synopsis (edited in place), tags,
// characters, location and status.
import { useDraggable, useDroppable } from "@dnd-kit/core";
import { memo, useState } from "react";
import type { Scene } from "../types";
import { useWorkspaceStore } from "../workspaceStore";
import { openInEditor, projectId, sceneMenu } from "./actions";
import { useCanonNames } from "./canonNames";
import { countOf } from "../../shell/plural";
import { initials, parseList, STATUS, statusLabel, synopsisOutdated, typeInfo } from "./rules";
import { TypeIcon } from "./TypeIcon";
import { useDebouncedSave } from "./useDebouncedSave";

export const BOARD_CONTEXT_MENU = "board-context-menu";
export const STALE_TEXT =
  "The scene has changed since the summary was written. Summary may be out of sync. Consider updating it.";

const sceneFields = (s: Scene) => ({
  synopsis: s.synopsis,
  outline_notes: s.outline_notes,
  pov_character_id: s.pov_character_id,
  location_id: s.location_id,
  event_id: s.event_id,
  event_position: s.event_position,
  scene_type: s.scene_type,
  character_ids: s.character_ids,
  item_ids: s.item_ids,
  tags: s.tags,
});

function SynopsisEditor({ scene, onDone }: { scene: Scene; onDone: () => void }) {
  const [text, setText] = useState(scene.synopsis);
  const save = useDebouncedSave((value) => {
    const current = useWorkspaceStore.getState().scenes.find((s) => s.id === scene.id);
    if (current && value !== current.synopsis)
      void useWorkspaceStore
        .getState()
        .updateScene(projectId(), scene.id, { ...sceneFields(current), synopsis: value });
  });
  return (
    <textarea
      className="scene-card__editor"
      placeholder="What happens in this scene?"
      autoFocus
      value={text}
      rows={Math.max(2, text.split("\n").length)}
      onChange={(e) => {
        setText(e.target.value);
        save.change(e.target.value);
      }}
      onBlur={() => {
        save.flush();
        onDone();
      }}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape") (e.target as HTMLTextAreaElement).blur();
      }}
      onPointerDown={(e) => e.stopPropagation()}
    />
  );
}

function Characters({ scene }: { scene: Scene }) {
  const characters = useCanonNames((s) => s.characters);
  const named = (id: string) => characters.find((c) => c.id === id)?.name;
  const people: { name: string; pov: boolean }[] = [];
  const pov = scene.pov_character_id ? named(scene.pov_character_id) : undefined;
  if (pov) people.push({ name: pov, pov: true });
  for (const id of parseList(scene.character_ids)) {
    const name = named(id);
    if (name && id !== scene.pov_character_id) people.push({ name, pov: false });
  }
  const shown = people.slice(0, 3);
  const rest = people.slice(3);
  return (
    <span className="scene-card__people">
      {shown.map((p) => (
        <span
          key={p.name}
          className={`avatar${p.pov ? " avatar--pov" : ""}`}
          title={p.pov ? `${p.name} (POV)` : p.name}
        >
          {initials(p.name)}
        </span>
      ))}
      {rest.length > 0 && (
        <span className="avatar avatar--more" title={rest.map((p) => p.name).join(", ")}>
          +{rest.length}
        </span>
      )}
    </span>
  );
}

function StatusChip({ scene, locked }: { scene: Scene; locked: boolean }) {
  const [open, setOpen] = useState(false);
  const info = STATUS[scene.status];
  const next = scene.status === "clean" ? "draft" : "clean";
  return (
    <span className="status-chip-wrap">
      <button
        type="button"
        className="status-chip"
        style={{ color: info ? `var(${info.variable})` : undefined }}
        onClick={(e) => {
          e.stopPropagation();
          if (!locked) setOpen(!open);
        }}
        onPointerDown={(e) => e.stopPropagation()}
      >
        <TypeIcon name={info?.icon ?? null} /> {statusLabel(scene.status)}
      </button>
      {open && (
        <span className="popover">
          <button
            type="button"
            className="button button--small"
            onClick={(e) => {
              e.stopPropagation();
              setOpen(false);
              void useWorkspaceStore.getState().updateSceneStatus(projectId(), scene.id, next);
            }}
          >
            {next === "draft" ? "Set Draft" : "Mark Reviewed"}
          </button>
        </span>
      )}
    </span>
  );
}

function StaleWarning({ scene }: { scene: Scene }) {
  const [open, setOpen] = useState(false);
  return (
    <span className="status-chip-wrap">
      <button
        type="button"
        className="scene-card__stale"
        aria-label="Summary may be out of sync"
        onClick={(e) => {
          e.stopPropagation();
          setOpen(!open);
        }}
        onPointerDown={(e) => e.stopPropagation()}
      >
        <TypeIcon name="icon-warning" />
      </button>
      {open && (
        <span className="popover popover--wide">
          <span>{STALE_TEXT}</span>
          <button
            type="button"
            className="button button--small"
            onClick={(e) => {
              e.stopPropagation();
              setOpen(false);
              void useWorkspaceStore.getState().setSynopsisStale(projectId(), scene.id, false);
            }}
          >
            Dismiss Warning
          </button>
        </span>
      )}
    </span>
  );
}

type Props = {
  scene: Scene;
  index: number;
  frontMatter: boolean;
  locked: boolean;
  expanded: boolean;
  linked: boolean;
};

export const SceneCard = memo(function SceneCard({
  scene,
  index,
  frontMatter,
  locked,
  expanded,
  linked,
}: Props) {
  const selected = useWorkspaceStore((s) =>
    s.multiSelect.some((m) => m.type === "scene" && m.id === scene.id),
  );
  const location = useCanonNames((s) =>
    scene.location_id ? s.locations.find((l) => l.id === scene.location_id)?.name : undefined,
  );
  const [editing, setEditing] = useState(false);
  const drag = useDraggable({
    id: `scene:${scene.id}`,
    data: { kind: "scene", id: scene.id },
    disabled: locked || editing,
  });
  const dragProps = locked || editing ? {} : { ...drag.attributes, ...drag.listeners };
  const drop = useDroppable({ id: `card:${scene.id}`, data: { kind: "scene", id: scene.id } });
  const type = typeInfo(scene.scene_type);
  const tags = parseList(scene.tags);
  const number = frontMatter ? `P${index + 1}` : `S${index + 1}`;
  return (
    <article
      ref={(node) => {
        drag.setNodeRef(node);
        drop.setNodeRef(node);
      }}
      {...dragProps}
      role="listitem"
      aria-label={`${number} ${scene.synopsis || (frontMatter ? (type?.label ?? "Page") : "Scene")}`}
      className={`scene-card${selected ? " is-selected" : ""}${linked ? " is-linked" : ""}${drag.isDragging ? " is-dragging" : ""}${expanded ? " is-expanded" : ""}`}
      data-scene-id={scene.id}
      data-kind={frontMatter ? "page" : "scene"}
      onClick={(e) => {
        e.stopPropagation();
        if (e.shiftKey) useWorkspaceStore.getState().toggleMultiSelect({ type: "scene", id: scene.id });
        else useWorkspaceStore.getState().select({ type: "scene", id: scene.id });
      }}
      onDoubleClick={(e) => {
        if ((e.target as HTMLElement).closest(".scene-card__body")) return;
        openInEditor({ type: "scene", id: scene.id });
      }}
      onKeyDown={(e) => {
        // Enter on the focused card does what a double-click does.
        if (e.target === e.currentTarget && e.key === "Enter") {
          e.preventDefault();
          openInEditor({ type: "scene", id: scene.id });
          return;
        }
        (dragProps as { onKeyDown?: (event: typeof e) => void }).onKeyDown?.(e);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        const s = useWorkspaceStore.getState();
        if (!s.multiSelect.some((m) => m.type === "scene" && m.id === scene.id))
          s.select({ type: "scene", id: scene.id });
        window.dispatchEvent(
          new CustomEvent(BOARD_CONTEXT_MENU, {
            detail: { x: e.clientX, y: e.clientY, items: sceneMenu(scene.id, "board") },
          }),
        );
      }}
    >
      <header className="scene-card__header">
        <span className="scene-card__number">{number}</span>
        {scene.event_id && <TypeIcon name="icon-clock" />}
        <span className="scene-card__spacer" />
        {!frontMatter && synopsisOutdated(scene) && <StaleWarning scene={scene} />}
        {type && type.value !== "none" && <TypeIcon name={type.icon} title={type.label} />}
      </header>
      <div
        className="scene-card__body"
        onClick={(e) => {
          if (frontMatter || locked || e.shiftKey) return;
          e.stopPropagation();
          useWorkspaceStore.getState().select({ type: "scene", id: scene.id });
          setEditing(true);
        }}
      >
        {frontMatter ? (
          <>
            <p className={type && type.value !== "none" ? "" : "placeholder"}>
              {type && type.value !== "none" ? type.label : "Choose a page type in sidebar..."}
            </p>
            {scene.word_count > 0 && <p className="scene-card__words">{countOf(scene.word_count, "word")}</p>}
          </>
        ) : editing ? (
          <SynopsisEditor scene={scene} onDone={() => setEditing(false)} />
        ) : (
          <p className={scene.synopsis ? "scene-card__synopsis" : "placeholder"}>
            {scene.synopsis || "What happens in this scene?"}
          </p>
        )}
      </div>
      {tags.length > 0 && (
        <div className="scene-card__tags">
          {tags.map((t) => (
            <span key={t} className="tag">
              {t}
            </span>
          ))}
        </div>
      )}
      {!frontMatter && (
        <footer className="scene-card__footer">
          <Characters scene={scene} />
          {location && (
            <span className="scene-card__location">
              <TypeIcon name="icon-location" /> {location}
            </span>
          )}
          <span className="scene-card__spacer" />
          <StatusChip scene={scene} locked={locked} />
        </footer>
      )}
    </article>
  );
});
