import { describe, expect, it } from "vitest";
import { isOpenInAnotherProgram, projectErrorSentence } from "./projectErrors";

describe("projectErrorSentence", () => {
  it.each([
    [
      { type: "invalid", message: "Invalid project: This project is already open in another window." },
      "This project is already open in another window.",
    ],
    [
      {
        type: "invalid",
        message:
          "Invalid project: This project is open in another copy of Tolvan. Close it there, then open it here.",
      },
      "This project is open in another copy of Tolvan. Close it there, then open it here.",
    ],
    [
      {
        type: "refused",
        message: "Tolvan could not lock this project's working folder, so it did not open the project.",
      },
      "Tolvan could not lock this project's working folder, so it did not open the project.",
    ],
    [
      { type: "not_found", message: "Project not found at path: /a/Gone.tolvan" },
      "This project could not be found. It may have been moved or deleted.",
    ],
    // Other failures keep the core's text, as it is the only account there is.
    [
      { type: "invalid", message: "Invalid project: Database error: disk I/O error" },
      "Invalid project: Database error: disk I/O error",
    ],
  ])("%o reads %s", (failure, sentence) => {
    expect(projectErrorSentence(failure)).toBe(sentence);
  });

  it("still tells a refusal by another copy after its sentence lost the frame", () => {
    const failure = {
      type: "invalid",
      message:
        "Invalid project: This project is open in another copy of Tolvan. Close it there, then open it here.",
    };
    expect(isOpenInAnotherProgram(failure)).toBe(true);
    expect(isOpenInAnotherProgram(new Error(projectErrorSentence(failure)))).toBe(true);
  });
});
