import { describe, expect, it } from "vitest";
import { indexFailureText, indexResultText, NOT_AVAILABLE_TEXT } from "./indexRebuild";

const result = (
  total_indexed: number,
  total_unchanged: number,
  total_failed: number,
  first_error?: string,
) => ({
  total_indexed,
  total_unchanged,
  total_failed,
  first_error,
});

describe("the rebuild's result", () => {
  it.each([
    [
      result(0, 0, 2, "error sending request for url"),
      /^Indexing failed: Ollama doesn't appear to be running\./,
    ],
    [
      result(0, 0, 1, "Connection refused (os error 111)"),
      /^Indexing failed: Ollama doesn't appear to be running\./,
    ],
    [
      result(0, 0, 1, "Chunking failed at 3"),
      /^Indexing failed: A scene contains text that could not be processed\./,
    ],
    [result(0, 0, 1, "disk full"), /^Indexing failed: disk full$/],
    [result(0, 0, 1), /^Indexing failed: Unknown error$/],
    [
      result(3, 2, 1, "bad scene"),
      /^3 scenes indexed, 1 failed\. bad scene If the problem persists, please contact support at /,
    ],
    [result(0, 7, 0), /^All 7 scenes already up to date — no changes needed\.$/],
    [result(4, 3, 0), /^4 scenes indexed, 3 already up to date\.$/],
    [result(5, 0, 0), /^5 scenes indexed\.$/],
    [result(0, 0, 0), /^No scenes to index\.$/],
    // One of a thing is said in the singular.
    [result(1, 0, 0), /^1 scene indexed\.$/],
    [result(1, 1, 0), /^1 scene indexed, 1 already up to date\.$/],
    [result(0, 1, 0), /^The 1 scene is already up to date — no changes needed\.$/],
    [result(1, 0, 1, "bad scene"), /^1 scene indexed, 1 failed\./],
    // A cancelled run says so, with what it kept.
    [{ ...result(2, 1, 0), cancelled: true }, /^Indexing cancelled — 2 scenes indexed\.$/],
    [{ ...result(0, 0, 0), cancelled: true }, /^Indexing cancelled — 0 scenes indexed\.$/],
    // A silent server stops the run in plain words.
    [
      result(0, 0, 3, "The embedding server did not answer within 5 minutes, so indexing stopped."),
      /^Indexing failed: The embedding server did not answer within 5 minutes, so indexing stopped\.$/,
    ],
  ])("%o", (r, text) => expect(indexResultText(r)).toMatch(text));

  it.each([
    ["Command index_project not found", NOT_AVAILABLE_TEXT],
    [
      { type: "invalid", message: "Invalid project: byte index 7 is not a char boundary" },
      /^Indexing encountered an unexpected error/,
    ],
    [{ type: "io", message: "IO error: denied" }, "Error: IO error: denied"],
    ["thread panicked", /^Indexing encountered an unexpected error/],
  ])("a rejection %o", (failure, text) => expect(indexFailureText(failure)).toMatch(text));
});
