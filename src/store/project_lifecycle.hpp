#pragma once
// The life of a project: create, open from a project file, save, save as,
// close, rename, delete, export, session restore, sync conflicts and
// orphan clean-up. Each operation is the body of one command.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app_error.hpp"
#include "store/app_state.hpp"
#include "store/manifest.hpp"
#include "store/sqlite.hpp"

namespace tolvan::store {

Result<ProjectInfo> create_project(const std::string& name);
// The last steps of every way of making a new project: the version history with
// its first commit, the recent-projects entry (open, no project file yet) and
// the ProjectInfo to answer.
Result<ProjectInfo> finish_project_creation(const std::string& name, const WorkspaceManifest& manifest,
                                            const std::filesystem::path& working_dir);
Result<ProjectInfo> open_project(const std::string& file_path);
// Saves the working directory into the project file of its recent entry (a
// project without one is only stamped).
Result<void> pack_project(const std::string& project_id);
Result<ProjectInfo> save_project_as(const std::string& project_id, const std::string& file_path);
Result<void> close_project(const std::string& project_id);
Result<void> rename_project(const std::string& project_id, const std::string& new_name);
Result<void> delete_project(const std::string& project_id);
Result<void> export_backup(const std::string& project_id, const std::string& output_path);

Result<void> mark_project_open(const std::string& project_id);
Result<bool> check_sync_conflict(const std::string& project_id);
Result<ProjectInfo> reload_from_archive(const std::string& project_id);
Result<std::vector<RecentProject>> check_crash_recovery();
Result<std::uint32_t> cleanup_orphan_working_dirs();

// Brings scene rows into line with the manuscript files when a project is
// opened or re-imported. The manuscript subsystem installs it; until then the
// step does nothing. Its problems are its own to log and never stop an open.
using ReconcileOnOpen = void (*)(Connection& conn, const std::filesystem::path& working_dir);
void set_reconcile_on_open(ReconcileOnOpen hook);

// Replaces the working directory with the project file's content.
Result<void> reimport_from_archive(const std::string& project_id, const std::filesystem::path& project_file);

// Where a re-import puts a working directory it replaces; the leading "_"
// keeps orphan clean-up away from it.
std::filesystem::path set_aside_dir(const std::filesystem::path& projects, const std::string& project_id);

}  // namespace tolvan::store
