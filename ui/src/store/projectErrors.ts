// Project failures as sentences for the writer.
import { isAppError } from "../platform";

const SENTENCES: Record<string, string> = {
  not_found: "This project could not be found. It may have been moved or deleted.",
  newer_schema: "This project was saved with a newer version of Tolvan. Please update the app to open it.",
  database_corrupt:
    "The project database appears to be damaged. A backup recovery will be attempted automatically.",
  migration_failed: "Failed to update this project to the latest format. Please contact support.",
};

export function normalizeFailure(failure: unknown): { type: string; message: string } {
  if (isAppError(failure)) return failure;
  const message = failure instanceof Error ? failure.message : String(failure);
  return { type: "unknown", message };
}

export function projectErrorSentence(failure: unknown): string {
  const { type, message } = normalizeFailure(failure);
  return SENTENCES[type] ?? message;
}

/** The core's refusal of a project that another running copy of Tolvan holds. */
export const OPEN_IN_ANOTHER_PROGRAM = "This project is open in another copy of Tolvan.";

export function isOpenInAnotherProgram(failure: unknown): boolean {
  return normalizeFailure(failure).message.includes(OPEN_IN_ANOTHER_PROGRAM);
}
