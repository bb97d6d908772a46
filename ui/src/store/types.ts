// Project records as the core sends them.

export type ProjectInfo = {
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
