// Tells the writer, once, in the window that opened the project, that its
// database had to be recovered: from which backup, and where the damaged file
// was kept.
import { useCallback, useEffect, useState } from "react";
import { listen } from "../platform";
import { NoticeDialog } from "../shell/NoticeDialog";

export const DATABASE_RECOVERED = "database-recovered";

export type DatabaseRecovery = {
  cause: "corrupt" | "missing" | "foreign_log";
  backup: string | null;
  backup_time: string | null;
  kept_at: string | null;
  scenes_from_files: boolean;
};

function when(time: string | null): string {
  if (!time) return "the backup saved in the project file";
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? time : `its backup of ${date.toLocaleString()}`;
}

/** The sentences shown for one recovery. */
export function recoverySentences(recovery: DatabaseRecovery): string[] {
  const out: string[] = [];
  if (recovery.cause === "foreign_log") {
    out.push(
      "A database log that belongs to another project was found beside this project's database. " +
        "It was set aside unused, and your project opened as it was last saved.",
    );
  } else {
    const what =
      recovery.cause === "missing"
        ? "This project's database was missing"
        : "This project's database was damaged";
    out.push(
      `${what}. Tolvan restored ${when(recovery.backup_time)}; changes made after that backup are lost.`,
    );
  }
  if (recovery.kept_at) out.push(`The damaged file was kept at ${recovery.kept_at}.`);
  if (recovery.scenes_from_files) {
    out.push("Your scene texts are kept in files of their own and were brought back with the project.");
  }
  return out;
}

export function RecoveryNotice() {
  const [recovery, setRecovery] = useState<DatabaseRecovery | null>(null);
  const close = useCallback(() => setRecovery(null), []);
  useEffect(() => listen<DatabaseRecovery>(DATABASE_RECOVERED, ({ payload }) => setRecovery(payload)), []);
  if (!recovery) return null;
  return <NoticeDialog title="Project Recovered" sentences={recoverySentences(recovery)} onClose={close} />;
}
