// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import {
  MENTION_QUERY,
  buildMessage,
  copiedText,
  createChip,
  fieldMessage,
  splitMentionTokens,
  userMessageSegments,
} from "./composerText";

function field(build: (root: HTMLElement) => void): HTMLElement {
  const root = document.createElement("div");
  build(root);
  return root;
}

describe("the composer's text", () => {
  it("writes chips as mention codes, names each once, and blocks and breaks as line breaks", () => {
    const root = field((r) => {
      r.append("Tell me about ", createChip(document, "character", "Elena"), " ?");
      r.append(document.createElement("br"));
      const line = document.createElement("div");
      line.append(
        "and ",
        createChip(document, "location", "Harbour"),
        " ",
        createChip(document, "character", "Elena"),
      );
      r.append(line, createChip(document, "", "Thing"));
    });
    expect(fieldMessage(root)).toEqual({
      text: "Tell me about @[Character:Elena] ?\n\nand @[Location:Harbour] @[Character:Elena]@[Entity:Thing]",
      mentions: ["Elena", "Harbour", "Thing"],
    });
  });

  it("copies a chip without a type with an empty type, and does not trim", () => {
    const root = field((r) =>
      r.append(" a ", createChip(document, "", "X"), createChip(document, "item", "Key"), " "),
    );
    expect(copiedText(root)).toBe(" a @[:X]@[Item:Key] ");
  });

  it.each([
    ["no token", "plain text", [{ kind: "text", text: "plain text" }]],
    [
      "one token in the middle",
      "see @[Location:Harbour] now",
      [
        { kind: "text", text: "see " },
        { kind: "mention", type: "location", name: "Harbour" },
        { kind: "text", text: " now" },
      ],
    ],
    [
      "any letter case, back to back",
      "@[CHARACTER:Elena]@[event:The Fall]",
      [
        { kind: "mention", type: "character", name: "Elena" },
        { kind: "mention", type: "event", name: "The Fall" },
      ],
    ],
    ["an unknown type stays text", "@[World_entry:Magic]", [{ kind: "text", text: "@[World_entry:Magic]" }]],
    ["an empty name stays text", "@[Item:]", [{ kind: "text", text: "@[Item:]" }]],
  ])("pastes %s", (_n, text, pieces) => expect(splitMentionTokens(text)).toEqual(pieces));

  it.each([
    ["Tell me about @El", "El"],
    ["@Mara O'Neil", "Mara O'Neil"],
    ["mail me@home", null],
    ["@ nothing", null],
    ["line\n@Tom", "Tom"],
  ])("reads the mention query of %j", (before, query) => {
    expect(MENTION_QUERY.exec(before)?.[1] ?? null).toBe(query);
  });

  it("puts each quoted selection in front as a marked block", () => {
    const sel = (text: string, chapterName: string, sceneName: string) => ({
      id: text,
      text,
      from: 1,
      to: 2,
      sceneId: "s",
      sceneName,
      chapterName,
    });
    expect(
      buildMessage([sel("Rain fell.", "Storm", "Scene 2"), sel("Quiet.", "", "")], "Rewrite this passage"),
    ).toBe(
      "[SELECTED TEXT from Storm, Scene 2]\nRain fell.\n[END SELECTED TEXT]\n\n" +
        "[SELECTED TEXT]\nQuiet.\n[END SELECTED TEXT]\n\nRewrite this passage",
    );
    expect(buildMessage([sel("Only this", "", "Scene 1")], "")).toBe(
      "[SELECTED TEXT from Scene 1]\nOnly this\n[END SELECTED TEXT]",
    );
  });

  it("shows a sent message's blocks and mentions apart from its text", () => {
    expect(
      userMessageSegments(
        "[SELECTED TEXT from Storm]\nRain.\n[END SELECTED TEXT]\n\nAsk @[world_entry:Magic]!",
      ),
    ).toEqual([
      { kind: "selection", place: "Storm", text: "Rain." },
      { kind: "text", text: "Ask " },
      { kind: "mention", type: "world_entry", name: "Magic" },
      { kind: "text", text: "!" },
    ]);
  });
});
