// What the conflict dialog says happened to the project file, decided by how
// the file's line of saves stands to this computer's last save.
import { relativeDay } from "./relativeDay";
import type { SyncState } from "./types";

export type ConflictWords = {
  title: string;
  text: string;
  /** The label of the button that opens the file's version; null where there is none to open. */
  reload: string | null;
  /** The label of the button that tries the save again, where the file may yet become readable. */
  retry?: string;
};

/** "today at 14:05", "3 days ago at 09:30", or the date; empty when unreadable. */
export function whenPhrase(iso: string | null, now: Date = new Date()): string {
  if (!iso) return "";
  const day = relativeDay(iso, now);
  if (!day) return "";
  const time = new Date(iso).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" });
  const lead = day === "Today" || day === "Yesterday" ? day.toLowerCase() : day;
  return `${lead} at ${time}`;
}

const CHOICES =
  "You can open the file's version (your work is kept aside, listed on the welcome page), " +
  "overwrite the file with your version, or save your version as a separate copy.";

export function conflictWords(state: SyncState | null, now: Date = new Date()): ConflictWords {
  const saved = whenPhrase(state?.file_saved_at ?? null, now);
  const synced = whenPhrase(state?.synced_at ?? null, now);
  const savedThen = saved ? ` ${saved}` : "";
  const syncedThen = synced ? ` (${synced})` : "";
  switch (state?.relation) {
    case "newer":
      return {
        title: "File Updated on Another Device",
        text:
          `Another computer saved a newer version of this project${savedThen}, after this computer last ` +
          `saved or opened it${syncedThen}. ` +
          "You can open the newer version (your work is kept aside, listed on the welcome page), " +
          "overwrite it with your version, or save your version as a separate copy.",
        reload: "Reload Newer Version",
      };
    case "older":
      return {
        title: "An Older Copy of the File Was Put Back",
        // A backup exported here with no save since holds all this computer
        // saved; only what was written after its export is missing.
        text:
          (state.own_backup
            ? `The project file was replaced by a backup exported from this computer${savedThen}. ` +
              "It holds everything this computer saved, and lacks only what was written here after " +
              "that backup was exported. "
            : `The project file was replaced by an older copy of itself${saved ? `, saved ${saved}` : ""}, ` +
              `as restoring a backup does. It lacks what this computer saved last${syncedThen}. `) +
          "You can open the older copy (your work is kept aside, listed on the welcome page), " +
          "overwrite it with your version, or save your version as a separate copy.",
        reload: "Reload Older Copy",
      };
    case "diverged":
      return {
        title: "File Changed Here and on Another Device",
        text:
          `Another computer saved this project${savedThen} from a version this computer never had, ` +
          `while this computer saved its own${syncedThen}: each holds work the other lacks. ${CHOICES}`,
        reload: "Reload Their Version",
      };
    case "unreadable":
      return {
        title: "Project File Incomplete",
        text:
          "The project file is incomplete or damaged: it may still be syncing from another device. " +
          "Nothing was changed, here or in the file. Try again once it has finished syncing.",
        reload: null,
        retry: "Try Again",
      };
    case "missing":
      return {
        title: "Project File Missing",
        text:
          "The project file is no longer where this computer last saved it. You can write your version " +
          "back in its place, or save it as a separate copy.",
        reload: null,
      };
    default:
      return {
        title: "Project File Changed Elsewhere",
        text: `The project file was changed elsewhere since this computer last saved or opened it. ${CHOICES}`,
        reload: "Reload from File",
      };
  }
}
