import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommandFailed, type ScriptedCore, startScriptedCore } from "../../test/scriptedCore";
import { useTimelineStore } from "./timelineStore";
import type { TimelineEvent } from "./types";

let core: ScriptedCore;
let events: TimelineEvent[];
const store = () => useTimelineStore.getState();
const ev = (id: string, sort_order: number): TimelineEvent => ({
  id,
  timeline_id: "m",
  name: id,
  description: "",
  sort_order,
  is_shared: false,
  event_date: null,
});

beforeEach(async () => {
  store().reset();
  events = [ev("a", 0), ev("b", 1)];
  core = await startScriptedCore({
    get_timeline_data: () => ({
      timelines: [{ id: "m", name: "Main", sort_order: 0, branch_from_event_id: null, color: "#60a5fa" }],
      events,
      event_links: [],
    }),
    insert_event_at: ({ name, position }) => {
      const made = ev(`fork${events.length}`, Number(position));
      made.name = String(name);
      events = [...events, made];
      return made;
    },
    create_branch: () => ({}),
    delete_event: ({ id }) => {
      if (id === "missing")
        throw new CommandFailed({ type: "invalid", message: "Invalid project: Database error: no row" });
      events = events.filter((e) => e.id !== id);
    },
  });
});
afterEach(() => core.stop());

describe("timelineStore", () => {
  it("forks at a connection: a Fork event at the position, a New Branch from it, then one reload", async () => {
    await store().forkAtConnection("p", "m", 1);
    expect(core.commandsCalled()).toEqual(["insert_event_at", "create_branch", "get_timeline_data"]);
    expect(core.argsOf("insert_event_at")[0]).toMatchObject({ timelineId: "m", name: "Fork", position: 1 });
    expect(core.argsOf("create_branch")[0]).toMatchObject({ fromEventId: "fork2", name: "New Branch" });
    expect(store().events.map((e) => e.id)).toContain("fork2");
  });

  it("clears the selection of a deleted event and keeps others", async () => {
    await store().loadTimeline("p");
    store().select({ type: "event", id: "a" });
    await store().deleteEvent("p", "b");
    expect(store().selection).toEqual({ type: "event", id: "a" });
    await store().deleteEvent("p", "a");
    expect(store().selection).toBeNull();
  });

  it("keeps its lists and records the failure text without reloading when a command fails", async () => {
    await store().loadTimeline("p");
    core.calls.length = 0;
    await expect(store().deleteEvent("p", "missing")).resolves.toBeUndefined();
    expect(store().error).toContain("Database error");
    expect(core.commandsCalled()).toEqual(["delete_event"]);
    expect(store().events).toHaveLength(2);
  });
});
