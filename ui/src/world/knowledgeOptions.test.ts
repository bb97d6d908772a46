import { describe, expect, it } from "vitest";
import { buildKnowledgeEventOptions } from "./knowledgeOptions";
import type { Timeline, TimelineEvent } from "./timelineTypes";

const timeline = (id: string, name: string, sort_order: number, branch: string | null = null): Timeline => ({
  id,
  name,
  sort_order,
  branch_from_event_id: branch,
  color: "#60a5fa",
});
const event = (id: string, timeline_id: string, sort_order: number): TimelineEvent => ({
  id,
  timeline_id,
  name: id,
  description: "",
  sort_order,
  is_shared: false,
  event_date: null,
});

describe("knowledge event options", () => {
  const timelines = [
    timeline("alt", "What If", 2, "e2"),
    timeline("main", "Main", 0),
    timeline("deep", "Deeper", 3, "a1"),
    timeline("side", "Side", 1),
    timeline("lost", "Lost", 4, "gone"),
  ];
  const events = [
    event("e2", "main", 1),
    event("e1", "main", 0),
    event("e3", "main", 2),
    event("a1", "alt", 0),
    event("a2", "alt", 1),
    event("d1", "deep", 0),
    event("s1", "side", 0),
    event("l1", "lost", 0),
  ];

  it("lists branches right after their fork event, indented, and leaves unreachable ones out", () => {
    const labels = buildKnowledgeEventOptions(timelines, events, []).map((o) => o.label);
    expect(labels).toEqual([
      "e1",
      "e2",
      "  └ [What If] a1",
      "    └ [Deeper] d1",
      "  └ [What If] a2",
      "e3",
      "s1",
    ]);
  });

  it("offers an event that already has an entry of this entity disabled", () => {
    const options = buildKnowledgeEventOptions(timelines, events, [{ event_id: "a2" }]);
    expect(options.find((o) => o.value === "a2")).toEqual({
      value: "a2",
      label: "  └ [What If] a2 (added)",
      disabled: true,
    });
    expect(options.filter((o) => o.disabled)).toHaveLength(1);
  });

  it("stops at a branch that forks from itself", () => {
    const loop = [timeline("main", "Main", 0), timeline("x", "X", 1, "x1")];
    const options = buildKnowledgeEventOptions(loop, [event("m1", "main", 0), event("x1", "x", 0)], []);
    expect(options.map((o) => o.value)).toEqual(["m1"]);
  });
});
