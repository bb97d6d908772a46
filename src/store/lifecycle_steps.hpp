#pragma once
// The steps the project life-cycle operations share: errors, the working
// folder of a project id, the manifest's stamp, the answer's record, the only
// open entry and the database checks of every opening. Internal to the store.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "store/project_lifecycle.hpp"
#include "util/log.hpp"

namespace tolvan::store::lifecycle_steps {

inline auto commands_log() { return logging::get("app_lib::commands"); }

AppError io_error(const std::error_code& ec, const std::filesystem::path& path);
Result<void> remove_tree(const std::filesystem::path& path);
// True when anything is at the path, a dangling link included.
bool anything_at(const std::filesystem::path& path);

// Reads, stamps and rewrites workspace.json; answers the stamped manifest.
Result<WorkspaceManifest> touch_manifest(const ProjectPaths& paths);
// The manifest's text as touch_manifest writes it, not written.
Result<std::string> touched_manifest_text(const ProjectPaths& paths);
Result<std::filesystem::path> existing_working_dir(const std::string& project_id);
ProjectInfo info_for(const WorkspaceManifest& manifest, const std::filesystem::path& working_dir,
                     std::optional<std::string> project_file);
Result<void> remember_only_open(const std::string& project_id);

// Recovery first (its failure fails the caller), then a session backup and
// rotation (best effort), as every way of opening a project does. A database
// without a schema is never backed up: it would push good backups out of the
// rotation. A database just unpacked, and not recovered, holds the bytes its
// project file holds on disk: its backup is `unflushed`. A database the
// caller has `found_sound` is not checked again.
Result<void> secure_database(const ProjectPaths& paths, std::string_view recovered_message, OpenReport* report,
                             bool unflushed = false, bool found_sound = false);

}  // namespace tolvan::store::lifecycle_steps
