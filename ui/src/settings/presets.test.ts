import { describe, expect, it } from "vitest";
import {
  anthropicModelList,
  formatModelSize,
  matchModelName,
  modelBadge,
  modelMemoryRisk,
  modelOptionText,
  modelsForProvider,
  openAiModelList,
  recommendModelTier,
} from "./presets";

const GIB = 1073741824;

describe("recommendModelTier", () => {
  it.each([
    // GiB, apple, offered tiers, recommended, standard ctx, performance ctx, label
    [0, false, ["light"], "light", 24576, 24576, "0 GB RAM detected"],
    [8, false, ["light"], "light", 24576, 24576, "8 GB RAM detected"],
    [11.99, false, ["light"], "light", 24576, 24576, "12 GB RAM detected"],
    [12, false, ["light", "standard"], "standard", 24576, 24576, "12 GB RAM detected"],
    [16, false, ["light", "standard"], "standard", 24576, 24576, "16 GB RAM detected"],
    [24, false, ["light", "standard"], "standard", 32768, 24576, "24 GB RAM detected"],
    [28, false, ["light", "standard", "performance"], "standard", 32768, 24576, "28 GB RAM detected"],
    [32, false, ["light", "standard", "performance"], "standard", 32768, 24576, "32 GB RAM detected"],
    [64, true, ["light", "standard", "performance"], "standard", 32768, 32768, "64 GB RAM detected"],
  ])("%s GiB (Apple %s)", (gib, apple, ids, recommended, standardCtx, performanceCtx, label) => {
    const r = recommendModelTier(gib * GIB, apple);
    expect(r.availableTiers.map((t) => t.id)).toEqual(ids);
    expect(r.recommendedTierId).toBe(recommended);
    expect(r.tierLabel).toBe(label);
    const offered = Object.fromEntries(r.availableTiers.map((t) => [t.id, t.contextWindow]));
    if (offered.standard) expect(offered.standard).toBe(standardCtx);
    if (offered.performance) expect(offered.performance).toBe(performanceCtx);
    expect(offered.light).toBe(16384);
  });

  it("names the recommended tier's models, with -mlx on Apple silicon", () => {
    const plain = recommendModelTier(16 * GIB, false);
    expect([plain.generation, plain.router, plain.summarise]).toEqual([
      "qwen3.5:9b",
      "qwen3.5:4b",
      "qwen3.5:4b",
    ]);
    expect(plain.availableTiers[1].pull).toEqual(["qwen3.5:9b", "qwen3.5:4b"]);
    expect(plain.availableTiers[0].pull).toEqual(["qwen3.5:4b"]);
    const apple = recommendModelTier(16 * GIB, true);
    expect(apple.availableTiers[1].pull).toEqual(["qwen3.5:9b-mlx", "qwen3.5:4b-mlx"]);
    expect(apple.generation).toBe("qwen3.5:9b-mlx");
  });
});

describe("model sizes and badges", () => {
  it.each([
    [5 * GIB, "5.0 GB"],
    [700 * 1048576, "700 MB"],
    [GIB, "1.0 GB"],
    [1.55 * GIB, "1.6 GB"],
  ])("formatModelSize(%d) is %s", (bytes, text) => expect(formatModelSize(bytes)).toBe(text));

  it.each([
    [null, "safe"],
    [0, "safe"],
    [14.9 * GIB, "safe"],
    [15 * GIB, "heavy"],
    [29.9 * GIB, "heavy"],
    [30 * GIB, "dangerous"],
  ])("modelMemoryRisk(%s) is %s", (bytes, risk) => expect(modelMemoryRisk(bytes)).toBe(risk));

  it("builds the badge from the parts that exist", () => {
    expect(
      modelBadge({
        name: "m",
        parameter_size: "8B",
        quantization: null,
        size_bytes: 5 * GIB,
        supports_tools: true,
      }),
    ).toEqual({ text: "8B · 5.0 GB", risk: "safe" });
    expect(
      modelBadge({
        name: "m",
        parameter_size: "70B",
        quantization: "Q4",
        size_bytes: 40 * GIB,
        supports_tools: true,
      }),
    ).toEqual({ text: "70B · Q4 · 40.0 GB", risk: "dangerous" });
    expect(modelBadge({ name: "m", parameter_size: "8B", supports_tools: true })).toBeNull();
    expect(modelBadge(undefined)).toBeNull();
  });
});

describe("model lists", () => {
  it.each([
    ["claude-sonnet-4-20250514", anthropicModelList, "claude-sonnet-4-6"],
    ["claude-haiku-4-5", anthropicModelList, "claude-haiku-4-5"],
    ["anything", [], "anything"],
    ["mistral:7b", ["llama3.2"], "mistral:7b"],
  ])("matchModelName(%s)", (value, list, expected) => expect(matchModelName(value, list)).toBe(expected));

  it("offers the status's list for Ollama only", () => {
    expect(modelsForProvider("ollama", ["a", "b"])).toEqual(["a", "b"]);
    expect(modelsForProvider("open_ai", ["a"])).toBe(openAiModelList);
    expect(modelsForProvider("anthropic", ["a"])).toBe(anthropicModelList);
    expect(modelsForProvider("subscription", ["a"])).toEqual([]);
    expect(modelsForProvider("none", ["a"])).toEqual([]);
  });
});

describe("a model as a list offers it", () => {
  const detail = (supports_tools: boolean, size_bytes: number | null = null) => ({
    name: "m",
    size_bytes,
    supports_tools,
  });
  it.each([
    [
      "an embedding model, marked",
      "nomic-embed-text",
      detail(false, 274 * 1048576),
      true,
      "nomic-embed-text (274 MB, no tool support)",
    ],
    [
      "the same where no mark is asked",
      "all-minilm",
      detail(false, 46 * 1048576),
      false,
      "all-minilm (46 MB)",
    ],
    ["a model with tools", "qwen3.5:9b", detail(true, 5 * GIB), true, "qwen3.5:9b (5.0 GB)"],
    ["no size, no tools", "tinyllama", detail(false), true, "tinyllama (no tool support)"],
    ["nothing known", "gpt-4o", undefined, true, "gpt-4o"],
  ])("%s", (_, name, d, marks, want) => expect(modelOptionText(name, d, marks)).toBe(want));
});
