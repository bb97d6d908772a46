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

// The core's own refusals are whole sentences for the writer; the frame of
// their kind ("Invalid project: ") names an internal error class, not the project.
const REFUSALS = [
  "This project is already open in another window.",
  "This project is open in another copy of Tolvan.",
  "Tolvan could not lock this project's working folder",
];

export function projectErrorSentence(failure: unknown): string {
  const { type, message } = normalizeFailure(failure);
  const refusal = REFUSALS.map((sentence) => message.indexOf(sentence)).find((at) => at >= 0);
  if (refusal !== undefined) return message.slice(refusal);
  return SENTENCES[type] ?? message;
}

/** The core's refusal of a project that another running copy of Tolvan holds. */
export const OPEN_IN_ANOTHER_PROGRAM = REFUSALS[1]!;

/** The core's refusal of a project whose working folder it could not lock. */
export const CANNOT_LOCK = REFUSALS[2]!;

/** A project this program may not hold: another copy holds it, or its lock cannot be taken. */
export function isOpenInAnotherProgram(failure: unknown): boolean {
  const { message } = normalizeFailure(failure);
  return message.includes(OPEN_IN_ANOTHER_PROGRAM) || message.startsWith(CANNOT_LOCK);
}

/** The core's refusal to save over a project file that changed elsewhere since this computer last synced with it. */
export const FILE_CHANGED_ELSEWHERE =
  "The project file was changed elsewhere since this computer last saved or opened it.";

export function isFileChangedElsewhere(failure: unknown): boolean {
  return normalizeFailure(failure).message.startsWith(FILE_CHANGED_ELSEWHERE);
}
