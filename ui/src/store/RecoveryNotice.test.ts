import { describe, expect, it } from "vitest";
import { recoverySentences, type DatabaseRecovery } from "./RecoveryNotice";

const base: DatabaseRecovery = {
  cause: "corrupt",
  backup: "/p/backups/session-2026-12-16T07-50-43.sqlite",
  backup_time: "2026-12-16T07:50:43Z",
  kept_at: "/p/database-corrupt-2026-12-16T08-00-00.sqlite",
  scenes_from_files: true,
};

describe("recoverySentences", () => {
  it.each([
    [
      "damaged",
      base,
      [
        "was damaged",
        "changes made after that backup are lost",
        "kept at /p/database-corrupt",
        "scene texts",
      ],
    ],
    ["missing", { ...base, cause: "missing", kept_at: null }, ["was missing", "its backup of"]],
    ["backup of the project file", { ...base, backup_time: null }, ["the backup saved in the project file"]],
    [
      "foreign log",
      { ...base, cause: "foreign_log", backup: null, backup_time: null, scenes_from_files: false },
      ["belongs to another project", "kept at"],
    ],
  ] as [string, DatabaseRecovery, string[]][])("%s", (_name, recovery, parts) => {
    const text = recoverySentences(recovery).join(" ");
    for (const part of parts) expect(text).toContain(part);
  });

  it("says nothing of scene files when none came back", () => {
    expect(recoverySentences({ ...base, scenes_from_files: false }).join(" ")).not.toContain("scene texts");
  });
});
