// Project records as the core sends them.

/** What an opening did with the writer's texts; told once, in its answer. */
export type OpeningNotes = {
  /** Texts of an interrupted batch that were set aside, and the folder that keeps them. */
  set_aside?: { count: number; folder: string };
  /** Where a working folder holding work the project file lacked was kept. */
  kept_aside?: string;
  /** Why it was kept, and how much. */
  kept_aside_reason?: KeptReason;
  kept_aside_summary?: { scenes: number; rows: number };
};

export type ProjectInfo = OpeningNotes & {
  project_id: string;
  name: string;
  working_directory: string;
  tolvan_file_path: string | null;
  schema_version: number;
  app_version: string;
  created: string;
  last_modified: string;
};

export type RecentProject = {
  project_id: string;
  name: string;
  tolvan_file_path: string | null;
  working_directory: string;
  last_opened: string;
  was_open_on_quit: boolean;
};

export type AppState = { recent_projects: RecentProject[]; last_app_version: string };

export type CommitInfo = { oid: string; message: string; timestamp: number | string };

/** What removing a project would lose: changes its project file lacks. */
export type UnsavedWork = {
  changed: boolean;
  /** How many scenes changed since the last save. */
  scenes: number;
  has_file: boolean;
};

/** Why work was kept aside; "unknown" for entries of earlier versions. */
export type KeptReason = "changed_elsewhere" | "older_copy" | "reload" | "removal" | "unknown";

export type KeptScene = { path: string; scene_id: string | null; title: string; chapter: string | null };

export type RowKind =
  | "character"
  | "location"
  | "item"
  | "world_entry"
  | "knowledge_entry"
  | "relationship"
  | "event"
  | "note"
  | "memory";

/** A database row kept aside: "missing" from the project, or held there "different"ly. */
export type KeptRow = {
  kind: RowKind;
  id: string;
  name: string;
  state: "missing" | "different";
  /** The row's table and its kind's label, where the core names them. */
  table?: string;
  label?: string;
};

/** Something of a kept-aside entry brought back into the project: a scene by its path, a row by its id (one field of it, or the whole row). */
export type KeptRestore = {
  at: string;
  path?: string;
  id?: string;
  table?: string;
  kind?: string;
  field?: string;
};

/** One field of a row as the kept version and the project hold it. */
export type KeptField = {
  field: string;
  label: string;
  kept: string | number | null;
  current: string | number | null;
};
/** A kept row beside the project's: the fields that differ (none when the project lacks the row). */
export type KeptRowFields = { table: string; id: string; in_project: boolean; fields: KeptField[] };

/** Work an opening kept aside because the project file it opened lacked it. */
export type KeptAside = {
  folder: string;
  project_id: string;
  name: string;
  kept_at: string;
  scenes: number;
  files: number;
  reason: KeptReason;
  scene_list: KeptScene[];
  rows: KeptRow[];
  /** What was brought back from it, oldest first. */
  restored?: KeptRestore[];
};

/** A kept scene's text beside the open project's text of it (null: the project lacks the scene). */
export type KeptSceneText = KeptScene & { kept_content: string; current_content: string | null };

/** How the project file stands to what this folder last synced with it. */
export type SyncRelation = "same" | "newer" | "older" | "diverged" | "missing" | "unreadable";
export type SyncState = {
  relation: SyncRelation;
  /** An "older" file that is a backup this computer exported, with no save here since. */
  own_backup: boolean;
  file_saved_at: string | null;
  synced_at: string | null;
};
