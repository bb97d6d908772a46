import { describe, expect, it } from "vitest";
import { GENERIC_AI_ERROR, humanizeAiError } from "./humanizeAiError";
import { countOf, pagesOf } from "./plural";
import { safeFileName } from "./safeFileName";
import { SPLIT_SCENE_KEYS, shortcutText } from "./shortcuts";
import { stripMarkdown } from "./stripMarkdown";
import { offeredOptions } from "./widgets/SearchableMultiSelect";
import { withTag } from "./widgets/TagInput";

const long = (text: string) => `${text} ${"x".repeat(320)}`;

describe("humanizeAiError", () => {
  it.each([
    ["short plain text is kept", "Model is busy", "Model is busy"],
    [
      "503 in any case",
      long("API Error (503): overloaded"),
      "The AI provider returned a server error. Please try again in a moment.",
    ],
    ["no pattern", long("strange"), GENERIC_AI_ERROR],
    [
      "JSON body",
      '{"error":"connection refused"}',
      "Could not connect to the AI provider. Please make sure Ollama (or your chosen provider) is running.",
    ],
    [
      "provider prefix",
      "Provider error: unauthorized",
      "Authentication failed. Please check your API key in Settings.",
    ],
    [
      "model name",
      "Provider error: model 'llama9' not found",
      "The selected model was not found. Please pull it in Ollama or choose a different model in Settings.",
    ],
    [
      "first rule wins",
      "Provider error: mlx runner failed after timeout",
      "The AI model failed to load — it may be corrupted or only partly downloaded. Try pulling the model again in Ollama, or switch to a different model in Settings.",
    ],
    [
      "rate limit",
      "Provider error: api error (429)",
      "You've hit the provider's rate limit. Please wait a moment and try again.",
    ],
    ["4xx is not a server error", "Provider error: api error (404)", GENERIC_AI_ERROR],
    [
      "timeout",
      "stack trace: request timed out",
      "The request timed out. The model may be loading — please try again.",
    ],
  ])("%s", (_name, input, expected) => {
    expect(humanizeAiError(input)).toBe(expected);
  });
});

describe("stripMarkdown", () => {
  it.each([
    ["image and link", "See ![cover](c.png)[the map](m.html).", "See the map."],
    ["heading", "## Act one\nText", "Act one\nText"],
    ["emphasis", "**bold**, *it*, ___under___ and ~~gone~~", "bold, it, under and gone"],
    ["inline code", "use `sudo`", "use sudo"],
    ["fenced block", "a\n```\ncode\n```\nb", "a\n\nb"],
    ["quote", "> said\n>bare", "said\nbare"],
    ["bullets", "- one\n  * two\n+ three", "• one\n• two\n• three"],
    ["numbers", "1. first\n12. twelfth", "first\ntwelfth"],
    ["rules", "a\n***\nb\n---\nc\n___", "a\n\nb\n\nc"],
    ["blank runs", "a\n\n\n\nb", "a\n\nb"],
  ])("%s", (_name, input, expected) => {
    expect(stripMarkdown(input)).toBe(expected);
  });
});

describe("safeFileName", () => {
  it.each([
    ["a/b:c", "a_b_c"],
    ["   ", "Untitled"],
    ['  x\\y*z?"<>|  ', "x_y_z_____"],
    ["Ünïcödé Tale", "Ünïcödé Tale"],
  ])("%j becomes %j", (name, expected) => {
    expect(safeFileName(name)).toBe(expected);
  });
});

describe("widget rules", () => {
  const options = [
    { value: "1", label: "Ann Moor" },
    { value: "2", label: "Bram" },
    { value: "3", label: "Anna" },
  ];
  it.each([
    ["ANN", [], ["1", "3"]],
    ["ann", ["3"], ["1"]],
    ["", ["1", "2"], ["3"]],
  ])("offers options containing %j besides %j", (query, selected, offered) => {
    expect(offeredOptions(options, selected, query).map((o) => o.value)).toEqual(offered);
  });

  it.each([
    [["a"], "  b ", ["a", "b"]],
    [["a"], "a", ["a"]],
    [["a"], "   ", ["a"]],
  ])("adds %j + %j as %j", (tags, text, expected) => {
    expect(withTag(tags, text)).toEqual(expected);
  });
});

describe("shortcutText", () => {
  it.each([
    ["Mod+Shift+Enter", false, "Ctrl+Shift+Enter"],
    ["Mod+Shift+Enter", true, "⌘⇧↵"],
    [SPLIT_SCENE_KEYS, false, "Ctrl+Alt+S"],
    [SPLIT_SCENE_KEYS, true, "⌘⌥S"],
    ["Mod+Z", false, "Ctrl+Z"],
  ])("%s on a Mac: %s", (keys, mac, text) => {
    expect(shortcutText(keys, mac)).toBe(text);
  });
});

describe("counts with their nouns", () => {
  it.each([
    [0, "scene", undefined, "0 scenes"],
    [1, "scene", undefined, "1 scene"],
    [2, "scene", undefined, "2 scenes"],
    [1200, "word", undefined, "1,200 words"],
    [1, "memory", "memories", "1 memory"],
    [3, "memory", "memories", "3 memories"],
  ])("%i %s", (n, one, many, text) => expect(countOf(n, one, many)).toBe(text));

  it.each([
    [0, "0 pages"],
    [1, "~1 page"],
    [250, "~1 page"],
    [251, "~2 pages"],
  ])("%i words make %s", (words, text) => expect(pagesOf(words)).toBe(text));
});
