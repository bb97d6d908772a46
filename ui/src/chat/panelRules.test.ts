// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { answerHtml, canApply, looksApplicable } from "./applyToEditor";
import { chatAsMarkdown } from "./ChatPanel";
import { usageView } from "./contextUsage";
import { REPORT_FAILED, buildDebugReport, reportFailureText, toolsUsed } from "./feedback";
import { composeMessageMetadata } from "./messageMetadata";
import { groupSuggestions } from "./suggestions";

describe("Apply to Editor", () => {
  it.each([
    ["a rewritten paragraph", "The rain fell on the quay.\n\nMara waited.", true],
    ["a question", "Shall I make it darker?", false],
    ["three numbered lines", "1. One\n2) Two\n 3. Three", false],
    ["two numbered lines", "1. One\n2. Two\nText", true],
    ["two headings", "# A\ntext\n## B", false],
    ["three bold bullets", "- **a** x\n* **b** y\n  - **c** z", false],
    ["plain bullets", "- a\n- b\n- c", true],
  ])("%s: %s", (_n, text, applicable) => expect(looksApplicable(text)).toBe(applicable));

  it("needs a write route, no proposals and an unlocked book", () => {
    const base = { text: "Prose.", writeAction: true, hasProposals: false, bookLocked: false };
    expect(canApply(base)).toBe(true);
    expect(canApply({ ...base, writeAction: undefined })).toBe(false);
    expect(canApply({ ...base, hasProposals: true })).toBe(false);
    expect(canApply({ ...base, bookLocked: true })).toBe(false);
  });

  it("hands the editor only scene markup", () => {
    const html = answerHtml(
      '**Rain** <img src=x onerror="alert(1)"> [link](https://x.org)\n\n| a |\n|---|\n| b |',
    );
    expect(html).toContain("<strong>Rain</strong>");
    expect(html).not.toMatch(/<img|onerror|<a |<table/);
  });
});

describe("reports and ratings", () => {
  const msg = (id: string, role: string, content: string, route_type?: string) => ({
    id,
    group_id: "g",
    role,
    content,
    token_count: null,
    created_at: "t",
    ...(route_type ? { route_type } : {}),
  });

  it("names each tool once, results first", () => {
    const content = composeMessageMetadata(
      [
        { tool_name: "create_book", success: true, message: "" },
        { tool_name: "read_entity", success: true, message: "" },
      ],
      [
        { tool_name: "create_item", arguments: {}, status: "proposed" },
        { tool_name: "create_book", arguments: {}, status: "proposed" },
      ],
      "x",
      [],
      "",
      0,
    );
    expect(toolsUsed(content)).toEqual(["create_book", "read_entity", "create_item"]);
  });

  it("builds the report without notes when none were typed", () => {
    const settings = { provider_type: "subscription", generation_model: "big" };
    const report = buildDebugReport(
      undefined,
      [msg("1", "user", "Hi"), msg("2", "assistant", '<!--thinking:"t"-->\nYo', "question")],
      "1.0.1",
      "  ",
      settings,
      "r1",
    );
    expect(report).toEqual({
      id: "r1",
      group_id: "",
      group_name: "Unknown",
      model: "subscription (server-managed)",
      provider: "subscription",
      app_version: "1.0.1",
      message_count: 2,
      messages: [
        { id: "1", role: "user", content: "Hi", created_at: "t" },
        {
          id: "2",
          role: "assistant",
          content: '<!--thinking:"t"-->\nYo',
          created_at: "t",
          route_type: "question",
        },
      ],
    });
    expect(
      buildDebugReport(undefined, [], "v", " why ", { ...settings, provider_type: "ollama" }).user_notes,
    ).toBe("why");
  });

  it.each([
    [
      { type: "invalid", message: 'Invalid project: Server returned 403: {"error":"Token revoked"}' },
      "Token revoked",
    ],
    ["Server returned 500: oops", REPORT_FAILED],
  ])("words a refused report %#", (failure, text) => expect(reportFailureText(failure)).toBe(text));

  it("copies the chat as Me and AI blocks of visible text", () => {
    expect(
      chatAsMarkdown([msg("1", "user", " Hi "), msg("2", "assistant", '<!--thinking:"t"-->\nHello')]),
    ).toBe("Me\nHi\n\nAI\nHello\n");
  });
});

describe("context ring and suggestions", () => {
  it.each([
    [40000, 128000, 31, "low", "Context 31% used."],
    [
      64000,
      128000,
      50,
      "medium",
      "Context 50% full. Consider starting a new chat when the conversation wraps up.",
    ],
    [
      300000,
      128000,
      100,
      "high",
      "Context 100% full. Long conversations cost more per message. Starting a new chat preserves your project memory.",
    ],
  ])("%i of %i", (used, budget, percent, level, tip) => {
    expect(usageView({ usedChars: used, budgetChars: budget, messageCount: 1 })).toEqual({
      percent,
      level,
      tip,
    });
  });

  it("lists suggestions by kind, world entries after events", () => {
    const s = (name: string, entity_type: string) => ({ id: name, name, entity_type });
    const groups = groupSuggestions([
      s("W", "world_entry"),
      s("E", "event"),
      s("C", "character"),
      s("C2", "character"),
    ]);
    expect(groups.map((g) => [g.heading, g.entries.map((e) => [e.entry.name, e.index])])).toEqual([
      [
        "Characters",
        [
          ["C", 0],
          ["C2", 1],
        ],
      ],
      ["Events", [["E", 2]]],
      ["world_entrys", [["W", 3]]],
    ]);
  });
});
