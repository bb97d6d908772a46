// Project records as the core sends them.

/** What an opening did with the writer's texts; told once, in its answer. */
export type OpeningNotes = {
  /** Texts of an interrupted batch that were set aside, and the folder that keeps them. */
  set_aside?: { count: number; folder: string };
  /** Where a working folder holding work the project file lacked was kept. */
  kept_aside?: string;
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

/** Work an opening kept aside because the project file it opened lacked it. */
export type KeptAside = {
  folder: string;
  project_id: string;
  name: string;
  kept_at: string;
  scenes: number;
  files: number;
};
