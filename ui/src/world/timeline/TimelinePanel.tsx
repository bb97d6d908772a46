// The workspace's timeline panel: every timeline a lane, branches curving off
// their fork events, links dashed between events; edited by context menus,
// double-clicks, a few buttons and the keyboard.
import { type KeyboardEvent as ReactKeyboardEvent, useEffect, useMemo, useRef, useState } from "react";
import { isRenameKey, useFocusAfterEdit } from "../../shell/widgets/renameKeys";
import { useNavigationStore } from "../../shell/navigationStore";
import { ConfirmDialog } from "../../shell/ConfirmDialog";
import { ContextMenu, type ContextMenuEntry } from "../../shell/widgets/ContextMenu";
import { ZoomButtons } from "../../shell/widgets/ZoomButtons";
import { useProjectStore } from "../../store/projectStore";
import { useWorkspaceStore } from "../../manuscript/workspaceStore";
import { EventLinkPicker } from "./EventLinkPicker";
import { deleteQuestion, type Pending } from "./deleteQuestion";
import { ReorderEventsDialog } from "./ReorderEventsDialog";
import {
  clampTimelineZoom,
  connectionPath,
  layoutTimelineGraph,
  NODE_SIZE,
  visibleGraph,
  WHEEL_FACTOR,
  ZOOM_STEP,
} from "./timelineGraph";
import { useTimelineStore } from "./timelineStore";
import type { Timeline, TimelineEvent } from "./types";
import { useScrollArea } from "./useScrollArea";
import "./timeline.css";
import { Icon } from "../../shell/Icon";

const PAD = 10;

type Editing = { kind: "timeline" | "event"; id: string; value: string };
type Menu = { x: number; y: number; entries: ContextMenuEntry[] };

export function isTextTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
}

export function TimelinePanel() {
  const project = useProjectStore((s) => s.activeProject);
  const projectId = project?.project_id ?? "";
  const timelines = useTimelineStore((s) => s.timelines);
  const events = useTimelineStore((s) => s.events);
  const links = useTimelineStore((s) => s.eventLinks);
  const selection = useTimelineStore((s) => s.selection);
  const isLoading = useTimelineStore((s) => s.isLoading);
  const workspaceSelection = useWorkspaceStore((s) => s.selection);
  const scenes = useWorkspaceStore((s) => s.scenes);
  const [zoom, setZoomState] = useState(1);
  const [editing, setEditing] = useState<Editing | null>(null);
  // The label or event that a name field opened from, for the focus to go back to.
  const editedFrom = useRef<HTMLElement | null>(null);
  const focusItemAfter = useFocusAfterEdit(editing !== null, () => editedFrom.current);
  const renameFrom = (e: ReactKeyboardEvent<HTMLElement>, edit: Editing, enter: boolean) => {
    if (!isRenameKey(e.key, { enter })) return;
    e.preventDefault();
    editedFrom.current = e.currentTarget;
    setEditing(edit);
  };
  const [menu, setMenu] = useState<Menu | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [linkFrom, setLinkFrom] = useState<TimelineEvent | null>(null);
  const [reorder, setReorder] = useState<Timeline | null>(null);
  const store = useTimelineStore.getState;

  useEffect(() => {
    if (projectId) void store().loadTimeline(projectId);
  }, [projectId]);

  const graph = useMemo(
    () => layoutTimelineGraph(timelines, events, zoom, links),
    [timelines, events, zoom, links],
  );
  const drawnMarked = useRef(false);
  useEffect(() => {
    if (drawnMarked.current || graph.nodes.length === 0) return;
    drawnMarked.current = true;
    performance.mark("timeline-panel-drawn");
  }, [graph]);
  const setZoom = (z: number) => setZoomState(clampTimelineZoom(z));
  const selectedEventId = selection?.type === "event" ? selection.id : null;
  const editedEventId = editing?.kind === "event" ? editing.id : null;
  const [canvasRef, view] = useScrollArea();
  const drawn = useMemo(() => {
    const keep = new Set<string>();
    if (selectedEventId) keep.add(selectedEventId);
    if (editedEventId) keep.add(editedEventId);
    const area = {
      left: view.left - PAD,
      top: view.top - PAD,
      right: view.right - PAD,
      bottom: view.bottom - PAD,
    };
    return visibleGraph(graph, area, keep);
  }, [graph, view, selectedEventId, editedEventId]);
  const eventById = useMemo(() => new Map(events.map((e) => [e.id, e])), [events]);

  // The event of the scene selected in the workspace, and every event linked to it, pulse.
  const marked = useMemo(() => {
    const scene =
      workspaceSelection?.type === "scene" ? scenes.find((s) => s.id === workspaceSelection.id) : null;
    const eventId = scene?.event_id;
    const out = new Set<string>();
    if (!eventId) return out;
    out.add(eventId);
    for (const l of links) {
      if (l.event_id_a === eventId) out.add(l.event_id_b);
      if (l.event_id_b === eventId) out.add(l.event_id_a);
    }
    return out;
  }, [workspaceSelection, scenes, links]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = store();
      const ev = s.selectedEvent();
      if (!ev || pending || editing || linkFrom || reorder || isTextTarget(e.target)) return;
      const same = s.eventsForTimeline(ev.timeline_id);
      const index = same.findIndex((x) => x.id === ev.id);
      if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
        const next = same[index + (e.key === "ArrowRight" ? 1 : -1)];
        if (next) {
          e.preventDefault();
          s.select({ type: "event", id: next.id });
        }
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        const ordered = [...s.timelines].sort((a, b) => a.sort_order - b.sort_order);
        const at = ordered.findIndex((t) => t.id === ev.timeline_id);
        const other = ordered[at + (e.key === "ArrowDown" ? 1 : -1)];
        const list = other ? s.eventsForTimeline(other.id) : [];
        const target = list[Math.min(index, list.length - 1)];
        if (target) {
          e.preventDefault();
          s.select({ type: "event", id: target.id });
        }
      } else if ((e.key === "Delete" || e.key === "Backspace") && !e.metaKey) {
        e.preventDefault();
        setPending({ kind: "event", id: ev.id, name: ev.name });
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [pending, editing, linkFrom, reorder]);

  if (isLoading && timelines.length === 0)
    return (
      <div className="tl-panel">
        <p className="muted tl-panel__loading">Loading timeline...</p>
      </div>
    );

  const saveName = () => {
    if (!editing) return;
    const name = editing.value.trim();
    setEditing(null);
    if (name === "") return;
    if (editing.kind === "timeline") void store().updateTimeline(projectId, editing.id, name);
    else {
      const ev = eventById.get(editing.id);
      if (ev && ev.name !== name)
        void store().updateEvent(projectId, ev.id, name, ev.description, ev.event_date);
    }
  };
  const nameField = (width: number) => (
    <input
      className="input tl-rename"
      style={{ width }}
      autoFocus
      value={editing?.value ?? ""}
      onChange={(e) => setEditing(editing && { ...editing, value: e.target.value })}
      onFocus={(e) => e.currentTarget.select()}
      onBlur={saveName}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === "Escape") focusItemAfter();
        if (e.key === "Enter") saveName();
        else if (e.key === "Escape") setEditing(null);
        e.stopPropagation();
      }}
    />
  );

  const timelineMenu = (t: Timeline, x: number, y: number) => {
    store().select({ type: "timeline", id: t.id });
    setMenu({
      x,
      y,
      entries: [
        { label: "Rename", action: () => setEditing({ kind: "timeline", id: t.id, value: t.name }) },
        { label: "Add event", action: () => void store().addEvent(projectId, t.id, "New Event") },
        "divider",
        { label: "Reorder / Manage", action: () => setReorder(t) },
        "divider",
        {
          label: "Delete timeline",
          disabled: timelines.length <= 1,
          action: () => setPending({ kind: "timeline", id: t.id, name: t.name }),
        },
      ],
    });
  };
  const eventMenu = (ev: TimelineEvent, x: number, y: number) => {
    store().select({ type: "event", id: ev.id });
    const own = links.filter((l) => l.event_id_a === ev.id || l.event_id_b === ev.id);
    setMenu({
      x,
      y,
      entries: [
        { label: "Rename", action: () => setEditing({ kind: "event", id: ev.id, value: ev.name }) },
        "divider",
        {
          label: "Insert before",
          action: () => void store().insertEventAt(projectId, ev.timeline_id, "New Event", ev.sort_order),
        },
        {
          label: "Insert after",
          action: () => void store().insertEventAt(projectId, ev.timeline_id, "New Event", ev.sort_order + 1),
        },
        "divider",
        {
          label: "Create branch from here",
          action: () => void store().createBranch(projectId, ev.id, `Branch from ${ev.name}`),
        },
        "divider",
        { label: "Link to event…", disabled: timelines.length < 2, action: () => setLinkFrom(ev) },
        ...own.map((l) => {
          const other = l.event_id_a === ev.id ? l.event_id_b : l.event_id_a;
          return {
            label: `Break link → ${eventById.get(other)?.name ?? "Unknown"}`,
            action: () => void store().unlinkEvents(projectId, l.event_id_a, l.event_id_b),
          };
        }),
        "divider",
        { label: "Delete event", action: () => setPending({ kind: "event", id: ev.id, name: ev.name }) },
      ],
    });
  };

  const width = Math.max(400, graph.width + PAD * 2);
  const height = Math.max(120, graph.height + PAD * 2);
  const nameWidth = Math.max(60, Math.round(100 * zoom));
  const question = pending && deleteQuestion(pending);

  return (
    <div className="tl-panel">
      <div className="tl-panel__toolbar" role="toolbar" aria-label="Timeline">
        <ZoomButtons zoom={zoom} step={ZOOM_STEP} setZoom={setZoom} valueClass="tl-panel__zoom" />
        <span className="workspace__spacer" />
        <button
          type="button"
          className="button button--small"
          title="Open full timeline page"
          onClick={() => useNavigationStore.getState().setPage("timeline")}
        >
          Full View
        </button>
        <button
          type="button"
          className="button button--small"
          aria-label="Add timeline"
          onClick={() => void store().addTimeline(projectId, `Timeline ${timelines.length + 1}`)}
        >
          + Timeline
        </button>
      </div>
      <div
        className="tl-panel__canvas"
        ref={canvasRef}
        onWheel={(e) => {
          if (!(e.ctrlKey || e.metaKey)) return;
          e.preventDefault();
          setZoom(zoom - WHEEL_FACTOR * e.deltaY);
        }}
      >
        <div
          className="tl-panel__graph"
          style={{ width, height }}
          onClick={(e) => {
            if (!(e.target as Element).closest(".tl-node, .tl-label, .tl-add, .tl-node__name"))
              store().select(null);
          }}
        >
          <svg className="tl-panel__lines" width={width} height={height} aria-hidden="true">
            <g transform={`translate(${PAD},${PAD})`}>
              {drawn.eventLinks.map((l) => (
                <line
                  key={l.id}
                  x1={l.fromX}
                  y1={l.fromY}
                  x2={l.toX}
                  y2={l.toY}
                  className="tl-link"
                  strokeDasharray="4 4"
                />
              ))}
              {drawn.connections.map((c) => (
                <g key={c.id}>
                  <path
                    d={connectionPath(c)}
                    fill="none"
                    stroke={c.color}
                    strokeWidth={2}
                    strokeDasharray={c.type === "tail" ? "6 4" : undefined}
                    opacity={c.type === "tail" ? 0.5 : 1}
                  />
                  {c.type === "straight" && (
                    <path
                      d={connectionPath(c)}
                      className="tl-band"
                      strokeWidth={16}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        const child = eventById.get(c.childEventId!);
                        if (!child) return;
                        setMenu({
                          x: e.clientX,
                          y: e.clientY,
                          entries: [
                            {
                              label: "Fork timeline here",
                              action: () =>
                                void store().forkAtConnection(projectId, c.timelineId!, child.sort_order),
                            },
                          ],
                        });
                      }}
                    />
                  )}
                </g>
              ))}
            </g>
          </svg>
          {graph.labels.map((l) => {
            const t = timelines.find((x) => x.id === l.timelineId)!;
            const selected = selection?.type === "timeline" && selection.id === l.timelineId;
            const renamingThis = editing?.kind === "timeline" && editing.id === t.id;
            return (
              <div
                key={l.timelineId}
                className={`tl-label${selected ? " tl-label--selected" : ""}`}
                style={{ left: l.x + PAD - NODE_SIZE / 2, top: l.y + PAD - 42, color: l.color }}
                // A button while it is no text field: the field cannot sit inside a button.
                role={renamingThis ? undefined : "button"}
                tabIndex={renamingThis ? undefined : 0}
                onClick={() => store().select({ type: "timeline", id: l.timelineId })}
                onDoubleClick={() => setEditing({ kind: "timeline", id: t.id, value: t.name })}
                onKeyDown={(e) => {
                  if (e.target !== e.currentTarget) return;
                  renameFrom(e, { kind: "timeline", id: t.id, value: t.name }, true);
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  timelineMenu(t, e.clientX, e.clientY);
                }}
              >
                {renamingThis ? (
                  nameField(160)
                ) : (
                  <>
                    <span className="tl-label__name">{l.name}</span>
                    {l.branchFromLabel !== null && (
                      <span className="tl-label__branch">↳ {l.branchFromLabel}</span>
                    )}
                  </>
                )}
              </div>
            );
          })}
          {drawn.nodes.map((n) => {
            const ev = eventById.get(n.eventId)!;
            const linked = graph.linkedEventIds.has(n.eventId);
            const cls = [
              "tl-node",
              selectedEventId === n.eventId ? "tl-node--selected" : "",
              marked.has(n.eventId) ? "tl-node--marked" : "",
            ].join(" ");
            return (
              <div key={n.eventId}>
                <button
                  type="button"
                  className={cls}
                  aria-label={`Event: ${n.name}`}
                  title={n.description !== "" ? n.description : n.name}
                  style={{
                    left: n.x + PAD - NODE_SIZE / 2,
                    top: n.y + PAD - NODE_SIZE / 2,
                    borderColor: n.color,
                  }}
                  onClick={(e) => {
                    e.stopPropagation();
                    store().select({ type: "event", id: n.eventId });
                  }}
                  // Enter selects, as a click does; F2 edits the name.
                  onKeyDown={(e) => renameFrom(e, { kind: "event", id: ev.id, value: ev.name }, false)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    eventMenu(ev, e.clientX, e.clientY);
                  }}
                >
                  {linked ? (
                    <span className="tl-node__link" style={{ color: n.color }}>
                      <Icon name="link" size={12} />
                    </span>
                  ) : (
                    <span className="tl-node__dot" style={{ background: n.color }} />
                  )}
                </button>
                <div
                  className="tl-node__name"
                  style={{
                    left: n.x + PAD - nameWidth / 2,
                    top: n.y + PAD + NODE_SIZE / 2 + 4,
                    width: nameWidth,
                  }}
                  onDoubleClick={() => setEditing({ kind: "event", id: ev.id, value: ev.name })}
                >
                  {editing?.kind === "event" && editing.id === ev.id
                    ? nameField(Math.max(120, Math.round(160 * zoom)))
                    : n.name}
                </div>
              </div>
            );
          })}
          {graph.addButtons.map((b) => (
            <button
              key={b.timelineId}
              type="button"
              className="tl-add"
              aria-label="Add event"
              title="Add event"
              style={{ left: b.x + PAD - 11, top: b.y + PAD - 11, borderColor: b.color, color: b.color }}
              onClick={() => void store().addEvent(projectId, b.timelineId, "New Event")}
            >
              +
            </button>
          ))}
        </div>
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={() => setMenu(null)} />}
      {pending && question && (
        <ConfirmDialog
          title={question.title}
          message={question.message}
          onCancel={() => setPending(null)}
          onConfirm={() => {
            const p = pending;
            setPending(null);
            if (p.kind === "timeline") void store().deleteTimeline(projectId, p.id);
            else void store().deleteEvent(projectId, p.id);
          }}
        />
      )}
      {linkFrom && <EventLinkPicker source={linkFrom} onClose={() => setLinkFrom(null)} />}
      {reorder && <ReorderEventsDialog timeline={reorder} onClose={() => setReorder(null)} />}
    </div>
  );
}
