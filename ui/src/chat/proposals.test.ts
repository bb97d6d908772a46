import { describe, expect, it } from "vitest";
import { assistantHistoryContent } from "./history";
import { composeMessageMetadata } from "./messageMetadata";
import { acceptedBadge, batchCounts, cardFields, isBatchMode, planCards, toolToRun } from "./proposals";
import type { ToolProposal } from "./types";

const p = (tool_name: string, args: Record<string, unknown> = {}, status = "proposed"): ToolProposal => ({
  tool_name,
  arguments: args,
  status,
});

describe("proposal cards", () => {
  it("groups each new entity with the relationships naming it, first come first served", () => {
    const list = [
      p("create_character", { name: "Mara" }),
      p("create_relationship", { character_a: "mara", character_b: "Tom" }),
      p("create_relationship", { character_a: "Ann", character_b: "Tom" }),
      p("write_scene", { content: "x" }),
      p("create_character", { name: "Tom" }),
      p("create_item", { name: "" }),
    ];
    expect(planCards(list)).toEqual([
      { kind: "group", primary: 0, relationships: [1] },
      { kind: "group", primary: 4, relationships: [2] },
      { kind: "prose", index: 3 },
      { kind: "entity", index: 5 },
    ]);
  });

  it.each([
    ["two proposals", ["proposed", "proposed"], false, { included: 2, total: 2 }],
    ["three, one dismissed", ["proposed", "dismissed", "proposed"], true, { included: 2, total: 3 }],
    ["three, one accepted", ["proposed", "accepted", "proposed"], false, { included: 2, total: 2 }],
    ["errors do not count", ["error", "proposed", "dismissed"], false, { included: 1, total: 2 }],
  ])("batch mode with %s", (_n, statuses, batch, counts) => {
    const list = statuses.map((s) => p("create_item", { name: "x" }, s));
    expect(isBatchMode(list)).toBe(batch);
    expect(batchCounts(list)).toEqual(counts);
  });

  it("shows non-empty text fields in the tool's order, hiding ids", () => {
    const fields = cardFields("create_character", {
      goals: "Home",
      name: "Mara",
      book_id: "b1",
      extra: "kept",
      role: "",
      age: 30,
      description: "Pilot",
    });
    expect(fields.map((f) => [f.label, f.value])).toEqual([
      ["Name", "Mara"],
      ["Description", "Pilot"],
      ["Motivations & Beliefs", "Home"],
      ["extra", "kept"],
    ]);
  });

  it("names what an accepted proposal did", () => {
    const cases: [string, string][] = [
      ["create_character", "Added"],
      ["add_knowledge_entry", "Added"],
      ["update_character", "Updated"],
      ["update_scene_synopsis", "Updated"],
      ["delete_relationship", "Deleted"],
      ["reorder_scene", "Moved"],
      ["link_entities_to_scene", "Linked"],
    ];
    expect(cases.map(([tool]) => [tool, acceptedBadge(tool)])).toEqual(cases);
  });

  it("turns a conflicting create into the matching update", () => {
    expect(toolToRun({ ...p("create_location"), conflict: true })).toBe("update_location");
    expect(toolToRun(p("create_location"))).toBe("create_location");
  });
});

describe("history notes", () => {
  it("tells the model what became of each proposal, in the order applied, rejected, pending", () => {
    const content = composeMessageMetadata(
      [
        {
          tool_name: "manage_outline",
          success: true,
          message: "Preview",
          entity_type: "outline_preview",
          outline_status: "accepted",
        },
      ],
      [
        p("create_character", { name: "Mara" }, "dismissed"),
        p("create_item", {}, "accepted"),
        p("create_location", { name: "Quay" }, "proposed"),
        p("create_location", { name: "Mill" }, "error"),
        p("create_character", { name: "Tom" }, "accepted"),
      ],
      "Here you go.",
      [],
      "",
      0,
    );
    expect(assistantHistoryContent(content)).toBe(
      "Here you go.\n\n" +
        "[OUTLINE ACCEPTED: The user accepted this outline preview and the changes have been applied. Do NOT re-propose the same changes.]\n\n" +
        "[ALREADY APPLIED: The user accepted these proposals and they have been executed: create_item(create_item), create_character(Tom). Do NOT re-propose them.]\n\n" +
        "[DISMISSED: The user rejected these proposals: create_character(Mara). Do NOT re-propose them.]\n\n" +
        "[PENDING REVIEW: These proposals are still awaiting user review: create_location(Quay). Do NOT re-propose them.]",
    );
  });

  it.each([
    [
      "results stand in for a blank text",
      composeMessageMetadata(
        [
          { tool_name: "create_book", success: true, message: "Created" },
          { tool_name: "read_entity", success: true, message: "" },
          { tool_name: "create_scene", success: false, message: "No chapter" },
        ],
        [],
        "",
        [],
        "",
        0,
      ),
      "[create_book: Created]\n[create_scene: No chapter]",
    ],
    [
      "a thinking-only answer keeps its stored form",
      '<!--thinking:"t"--><!--thinking_duration:1-->',
      '<!--thinking:"t"--><!--thinking_duration:1-->',
    ],
    ["plain text unchanged", "  Just text  ", "  Just text  "],
  ])("%s", (_n, content, expected) => expect(assistantHistoryContent(content)).toBe(expected));
});
