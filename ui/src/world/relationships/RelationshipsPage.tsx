// The relationships page: the network map, family tree or organisation chart
// of the cast, a slider that moves through the story's phases, and a sidebar.
import { useEffect, useMemo, useRef, useState } from "react";
import { canonCommands } from "../../shell/commands";
import { ConfirmDialog } from "../../shell/ConfirmDialog";
import { fileAddress } from "../../manuscript/sidebar/CoverControl";
import { useProjectStore } from "../../store/projectStore";
import { useCanonStore } from "../canonStore";
import { useTimelineStore } from "../timeline/timelineStore";
import type { Character, Relationship } from "../types";
import { FamilyTreeView } from "./FamilyTreeView";
import { NetworkMap } from "./NetworkMap";
import { NewRelationshipDialog } from "./NewRelationshipDialog";
import { OrgChartView } from "./OrgChartView";
import { phasesByRelationship, shownRelationships, sliderValueAtPointer, sliderValueFor } from "./phases";
import { RelationshipSidebar } from "./RelationshipSidebar";
import { LENSES, lensKeeps, type LensId } from "./relationshipTypes";
import "./relationships.css";

function StorySlider({ value, onChange }: { value: number; onChange: (v: number) => void }) {
  const track = useRef<HTMLDivElement>(null);
  const setFrom = (clientX: number) => {
    const box = track.current!.getBoundingClientRect();
    onChange(sliderValueAtPointer(clientX, box.left, box.width));
  };
  return (
    <div className="rel-slider">
      <span className="muted">Start</span>
      <div
        ref={track}
        className="rel-slider__track"
        role="slider"
        aria-label="Story position"
        aria-valuemin={0}
        aria-valuemax={1}
        aria-valuenow={value}
        data-testid="story-slider"
        onMouseDown={(e) => {
          setFrom(e.clientX);
          const move = (m: MouseEvent) => setFrom(m.clientX);
          const up = () => {
            document.removeEventListener("mousemove", move);
            document.removeEventListener("mouseup", up);
          };
          document.addEventListener("mousemove", move);
          document.addEventListener("mouseup", up);
        }}
      >
        <span className="rel-slider__fill" style={{ width: `${value * 100}%` }} />
        <span className="rel-slider__handle" style={{ left: `${value * 100}%` }} />
      </div>
      <span className="muted">End</span>
    </div>
  );
}

export function RelationshipsPage() {
  const project = useProjectStore((s) => s.activeProject);
  const projectId = project?.project_id ?? "";
  const characters = useCanonStore((s) => s.characters);
  const relationships = useCanonStore((s) => s.relationships);
  const phases = useCanonStore((s) => s.relationshipPhases);
  const nodePositions = useCanonStore((s) => s.nodePositions);
  const events = useTimelineStore((s) => s.events);
  const timelines = useTimelineStore((s) => s.timelines);
  const canon = useCanonStore.getState;

  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editMode, setEditMode] = useState(false);
  const [phaseIndex, setPhaseIndex] = useState(0);
  const [editType, setEditType] = useState<string | null>(null);
  const [dialog, setDialog] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<Relationship | null>(null);
  const [positionsLoaded, setPositionsLoaded] = useState(false);
  const [slider, setSlider] = useState(0);
  const [lensId, setLensId] = useState<LensId>("all");
  const [baseDir, setBaseDir] = useState("");
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const [arrangeCount, setArrangeCount] = useState(0);
  const [askArrange, setAskArrange] = useState(false);

  useEffect(() => {
    if (!projectId) return;
    performance.mark("relationships-open");
    setPositionsLoaded(false);
    const c = canon();
    void c.loadCharacters(projectId);
    void c.loadRelationships(projectId);
    void c.loadRelationshipPhases(projectId);
    void useTimelineStore.getState().loadTimeline(projectId);
    void c.loadNodePositions(projectId).then(() => setPositionsLoaded(true));
    canonCommands.getProjectBaseDir(projectId).then(setBaseDir, () => setBaseDir(""));
  }, [projectId]);

  // A reloaded list that no longer holds the selected relationship drops the selection.
  useEffect(() => {
    if (selectedId && !relationships.some((r) => r.id === selectedId)) setSelectedId(null);
  }, [relationships, selectedId]);

  const lens = LENSES.find((l) => l.id === lensId)!;
  const byRel = useMemo(() => phasesByRelationship(phases), [phases]);
  const lensRelationships = relationships.filter((r) =>
    lensKeeps(
      lens,
      r.type,
      (byRel.get(r.id) ?? []).map((p) => p.type),
    ),
  );
  const shown = useMemo(
    () => shownRelationships(lensRelationships, phases, slider),
    [lensRelationships, phases, slider],
  );
  const shownAll = useMemo(
    () => shownRelationships(relationships, phases, slider),
    [relationships, phases, slider],
  );
  const shownById = new Map(shownAll.map((s) => [s.relationship.id, s]));
  const focused = characters.find((c) => c.id === focusedId) ?? null;
  const selected = relationships.find((r) => r.id === selectedId) ?? null;
  const pictureUrl = (c: Character) =>
    c.featured_image && baseDir ? fileAddress(`${baseDir}/${c.featured_image}`) : null;

  const focus = (id: string | null) => {
    setFocusedId(id);
    setSelectedId(null);
    setEditMode(false);
    setEditType(null);
  };
  const selectRelationship = (id: string | null) => {
    setSelectedId(id);
    setEditMode(false);
    setEditType(null);
    setPhaseIndex(0);
  };
  const choosePhase = (index: number) => {
    setPhaseIndex(index);
    const n = selected ? (byRel.get(selected.id)?.length ?? 0) : 0;
    setSlider(sliderValueFor(index, n));
  };

  const graph = () => {
    if (lens.layout === "family")
      return (
        <FamilyTreeView
          characters={characters}
          relationships={lensRelationships}
          focusedId={focusedId}
          onFocus={focus}
          pictureUrl={pictureUrl}
        />
      );
    if (lens.layout === "organisation")
      return (
        <OrgChartView
          characters={characters}
          relationships={lensRelationships}
          focusedId={focusedId}
          onFocus={focus}
          pictureUrl={pictureUrl}
        />
      );
    let hint: [string, string] | null = null;
    if (characters.length === 0) hint = ["No characters yet", "Add characters first, then connect them here"];
    else if (characters.length === 1 && relationships.length === 0)
      hint = [
        `${characters[0].name} is waiting for connections`,
        "Add more characters, then create relationships between them",
      ];
    else if (relationships.length === 0 && !focusedId && !selectedId)
      hint = ["Add relationships to see your character web", ""];
    return (
      <>
        {positionsLoaded && (
          <NetworkMap
            characters={characters}
            shown={shown}
            savedPositions={nodePositions}
            focusedId={focusedId}
            pictureUrl={pictureUrl}
            onFocus={focus}
            onSelectRelationship={(id) => selectRelationship(id)}
            onSavePosition={(id, p) => void canon().saveNodePosition(projectId, id, p.x, p.y, true)}
            onSaveBatch={async (positions) => {
              // The store's list becomes the batch; read all rows back so that
              // the next map keeps the positions this batch did not name.
              await canon().saveNodePositionsBatch(projectId, positions);
              await canon().loadNodePositions(projectId);
            }}
            arrangeCount={arrangeCount}
          />
        )}
        {hint && (
          <div className="rel-hint">
            <strong>{hint[0]}</strong>
            {hint[1] && <span>{hint[1]}</span>}
          </div>
        )}
        <button
          type="button"
          className="button button--small rel-arrange"
          title="Auto arrange nodes"
          onClick={() => setAskArrange(true)}
        >
          Auto Arrange
        </button>
      </>
    );
  };

  return (
    <div className="rel-page">
      <div className="rel-main">
        <div className="rel-tabs" role="tablist">
          {LENSES.filter((l) => l.tab).map((l) => (
            <button
              key={l.id}
              type="button"
              role="tab"
              aria-selected={l.id === lensId}
              onClick={() => {
                setLensId(l.id);
                focus(null);
              }}
            >
              {l.label}
            </button>
          ))}
        </div>
        <div className="rel-graph">{graph()}</div>
        {lens.layout === "network" && relationships.length > 0 && (
          <StorySlider value={slider} onChange={setSlider} />
        )}
      </div>
      {sidebarOpen ? (
        <RelationshipSidebar
          characters={characters}
          relationships={relationships}
          phases={phases}
          shownById={shownById}
          events={events}
          timelines={timelines}
          focused={focused}
          selected={selected}
          editMode={editMode}
          phaseIndex={phaseIndex}
          editType={editType}
          slider={slider}
          onFocus={focus}
          onSelect={selectRelationship}
          onEdit={setEditMode}
          onPhaseIndex={choosePhase}
          onEditType={setEditType}
          onDelete={setPendingDelete}
          onNew={() => setDialog(true)}
          onCollapse={() => setSidebarOpen(false)}
          phaseActions={{
            add: (rid) => canon().addRelationshipPhase(projectId, rid, "ally", "", null, null),
            update: (id, type, label, start) =>
              canon().updateRelationshipPhase(projectId, id, type, label, start, null),
            remove: (id) => canon().deleteRelationshipPhase(projectId, id),
            reorder: (ids) => canon().reorderRelationshipPhases(projectId, ids),
          }}
        />
      ) : (
        <button
          type="button"
          className="button button--small rel-open-sidebar"
          onClick={() => setSidebarOpen(true)}
        >
          Open Sidebar
        </button>
      )}
      {dialog && (
        <NewRelationshipDialog
          characters={characters}
          focused={focused}
          onClose={() => setDialog(false)}
          onAdd={(a, b, type, label, mutual) => canon().addRelationship(projectId, a, b, type, label, mutual)}
        />
      )}
      {pendingDelete && (
        <ConfirmDialog
          title="Delete relationship?"
          message={`Are you sure you want to delete the ${pendingDelete.type} relationship between "${
            characters.find((c) => c.id === pendingDelete.character_a_id)?.name ??
            pendingDelete.character_a_name
          }" and "${
            characters.find((c) => c.id === pendingDelete.character_b_id)?.name ??
            pendingDelete.character_b_name
          }"? This cannot be undone.`}
          onCancel={() => setPendingDelete(null)}
          onConfirm={async () => {
            const r = pendingDelete;
            setPendingDelete(null);
            await canon().deleteRelationship(projectId, r.id);
            if (selectedId === r.id) setSelectedId(null);
          }}
        />
      )}
      {askArrange && (
        <ConfirmDialog
          title="Auto arrange?"
          message="This will reset all node positions. Any manual arrangement you've made will be lost."
          confirmLabel="Arrange"
          destructive={false}
          onCancel={() => setAskArrange(false)}
          onConfirm={() => {
            setAskArrange(false);
            setArrangeCount(arrangeCount + 1);
          }}
        />
      )}
    </div>
  );
}
