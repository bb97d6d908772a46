import { describe, expect, it } from "vitest";
import { conflictWords, whenPhrase } from "./syncConflictText";
import type { SyncState } from "./types";

const now = new Date("2026-02-03T18:00:00Z");
const state = (relation: SyncState["relation"], own_backup = false): SyncState => ({
  relation,
  own_backup,
  file_saved_at: "2026-02-03T09:00:00Z",
  synced_at: "2026-02-03T12:00:00Z",
});

describe("conflictWords", () => {
  it.each([
    [
      state("newer"),
      "File Updated on Another Device",
      "Reload Newer Version",
      /Another computer saved a newer version/,
    ],
    [
      state("older"),
      "An Older Copy of the File Was Put Back",
      "Reload Older Copy",
      /replaced by an older copy of itself, saved today at \d\d:\d\d, as restoring a backup does/,
    ],
    [
      state("diverged"),
      "File Changed Here and on Another Device",
      "Reload Their Version",
      /each holds work the other lacks/,
    ],
    [state("missing"), "Project File Missing", null, /no longer where/],
    // Half-written by a sync tool: nothing to reload yet, and no word of the archive reader's.
    [state("unreadable"), "Project File Incomplete", null, /may still be syncing.*Nothing was changed/],
    // Unknown (the state could not be read): a change elsewhere, named no further.
    [null, "Project File Changed Elsewhere", "Reload from File", /changed elsewhere since this computer/],
  ] as [SyncState | null, string, string | null, RegExp][])(
    "%# names what happened",
    (s, title, reload, text) => {
      const words = conflictWords(s, now);
      expect([words.title, words.reload]).toEqual([title, reload]);
      expect(words.text).toMatch(text);
    },
  );

  it("offers to try again only while the file is incomplete", () => {
    expect(conflictWords(state("unreadable"), now).retry).toBe("Try Again");
    expect(JSON.stringify(conflictWords(state("unreadable"), now))).not.toMatch(/zip|File Changed Here/i);
    expect(conflictWords(state("diverged"), now).retry).toBeUndefined();
  });

  it.each([false, true])(
    "never speaks of another device when an older copy was put back (own backup: %s)",
    (own) => {
      expect(JSON.stringify(conflictWords(state("older", own), now))).not.toMatch(
        /device|another computer|newer/i,
      );
    },
  );

  // A backup exported here with no save since holds this computer's last save:
  // only what was written after the export is missing from it.
  it.each([
    [false, /It lacks what this computer saved last \(today at \d\d:\d\d\)\./, /exported/],
    [
      true,
      /a backup exported from this computer today at \d\d:\d\d\. It holds everything this computer saved, and lacks only what was written here after that backup was exported\./,
      /lacks what this computer saved last/,
    ],
  ] as [boolean, RegExp, RegExp][])("tells what an older copy lacks (own backup: %s)", (own, says, never) => {
    const words = conflictWords(state("older", own), now);
    expect([words.title, words.reload]).toEqual([
      "An Older Copy of the File Was Put Back",
      "Reload Older Copy",
    ]);
    expect(words.text).toMatch(says);
    expect(words.text).not.toMatch(never);
  });

  it.each([
    ["2026-02-03T10:00:00Z", /^today at \d\d:\d\d$/],
    ["2026-02-02T10:00:00Z", /^yesterday at \d\d:\d\d$/],
    ["2026-01-31T10:00:00Z", /^3 days ago at \d\d:\d\d$/],
    [null, /^$/],
    ["not a time", /^$/],
  ] as [string | null, RegExp][])("puts %s in a sentence", (iso, phrase) => {
    expect(whenPhrase(iso, now)).toMatch(phrase);
  });
});
